# Fails when a folder includes a folder it must not know:
#   net/      nothing of site/, job/ or app/
#   site/     nothing of app/       job/   nothing of app/
#   platform/ nothing of net/, site/, job/ or app/
# and when two folders include each other (a cycle).
cmake_minimum_required(VERSION 3.25)

# Run as: cmake -DSOURCE_DIR=<repository> -P include_graph.cmake

set(folders platform net site job app)
set(forbidden_net site job app)
set(forbidden_site app)
set(forbidden_job app)
set(forbidden_platform net site job app)
set(forbidden_app)

set(broken "")
foreach(folder IN LISTS folders)
  set(uses_${folder} "")
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z_]+)/.*" "\\1" used "${line}")
      if(used STREQUAL folder)
        continue()
      endif()
      list(APPEND uses_${folder} ${used})
      if(used IN_LIST forbidden_${folder})
        file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
        list(APPEND broken "${shown} includes ${used}/ (${folder}/ may not)")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES uses_${folder})
endforeach()

foreach(folder IN LISTS folders)
  foreach(used IN LISTS uses_${folder})
    if(used IN_LIST folders AND folder IN_LIST uses_${used} AND folder STRLESS used)
      list(APPEND broken "${folder}/ and ${used}/ include each other")
    endif()
  endforeach()
endforeach()

if(broken)
  list(JOIN broken "\n  " text)
  message(FATAL_ERROR "include rules broken:\n  ${text}")
endif()
foreach(folder IN LISTS folders)
  message(STATUS "${folder}/ uses: ${uses_${folder}}")
endforeach()
