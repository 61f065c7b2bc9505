#!/usr/bin/env bash
# Lists the DLLs each Windows program imports (x86_64-w64-mingw32-objdump -p)
# and fails if one is not part of Windows itself.
#   dll_check.sh program.exe...
set -Eeuo pipefail
# A step that fails says which.
trap 'echo "dll_check: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
# Windows' own: the system DLLs and msvcrt.dll, the C run time that comes
# with every Windows.
windows_own='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|msvcrt|ws2_32|crypt32|bcrypt|secur32|iphlpapi|normaliz|wldap32|psapi|shlwapi|comdlg32|comctl32|dwmapi|uxtheme|imm32|winmm|version|userenv)\.dll$'
failed=0
for program in "$@"; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -uf)
  echo "$(basename "$program"): $(echo "$dlls" | paste -sd' ' -)"
  while read -r dll; do
    if ! echo "$dll" | tr '[:upper:]' '[:lower:]' | grep -qE "$windows_own"; then
      echo "dll_check: $(basename "$program") needs $dll, which Windows does not have" >&2
      failed=1
    fi
  done <<<"$dlls"
done
exit "$failed"
