# Fails when a folder includes a folder it must not know:
#   net/      nothing of site/, media/, job/ or app/
#   site/     nothing of media/, job/ or app/
#   media/    nothing of net/, site/, job/ or app/ (platform/ only)
#   job/      nothing of site/ or app/ (media/ is how it reads a joined file)
#   platform/ nothing of net/, site/, media/, job/ or app/
#   site/     of platform/ only its errors (platform/error.h): file names
#             are made in job/
# when two folders include each other (a cycle), and when a header of net/
# includes libcurl's or libbrotli's (the transfer and decoding libraries stay
# inside net/'s .cpp files).
cmake_minimum_required(VERSION 3.25)

# Run as: cmake -DSOURCE_DIR=<repository> -P include_graph.cmake

set(folders platform net site media job app)
set(forbidden_net site media job app)
set(forbidden_site media job app)
set(forbidden_media net site job app)
set(forbidden_job site app)
set(forbidden_platform net site media job app)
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
      if(folder STREQUAL "site" AND used STREQUAL "platform" AND NOT line MATCHES "\"platform/error\\.h\"")
        file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
        list(APPEND broken "${shown} includes more of platform/ than its errors (site/ may not)")
      endif()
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

file(GLOB net_headers "${SOURCE_DIR}/net/*.h")
foreach(header IN LISTS net_headers)
  file(STRINGS "${header}" curl_lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]curl/")
  if(curl_lines)
    file(RELATIVE_PATH shown "${SOURCE_DIR}" "${header}")
    list(APPEND broken "${shown} includes libcurl's headers (only net/'s .cpp files may)")
  endif()
  file(STRINGS "${header}" brotli_lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]brotli/")
  if(brotli_lines)
    file(RELATIVE_PATH shown "${SOURCE_DIR}" "${header}")
    list(APPEND broken "${shown} includes libbrotli's headers (only net/'s .cpp files may)")
  endif()
endforeach()

if(broken)
  list(JOIN broken "\n  " text)
  message(FATAL_ERROR "include rules broken:\n  ${text}")
endif()
foreach(folder IN LISTS folders)
  message(STATUS "${folder}/ uses: ${uses_${folder}}")
endforeach()
