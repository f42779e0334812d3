#!/usr/bin/env bash
# Fails when a Windows executable imports a DLL that Windows does not
# carry itself (other than WebView2Loader.dll, shipped beside it).
set -uo pipefail
status=0
for exe in "$@"; do
  while read -r dll; do
    case "${dll,,}" in
      kernel32.dll|user32.dll|gdi32.dll|shell32.dll|ole32.dll|oleaut32.dll|advapi32.dll|msvcrt.dll|\
      comctl32.dll|comdlg32.dll|shlwapi.dll|uxtheme.dll|dwmapi.dll|winhttp.dll|version.dll|bcrypt.dll|\
      crypt32.dll|ws2_32.dll|shcore.dll|ntdll.dll|rpcrt4.dll|winmm.dll|secur32.dll|userenv.dll|imm32.dll|\
      propsys.dll|urlmon.dll|wininet.dll|iphlpapi.dll|dbghelp.dll|api-ms-win-*.dll|webview2loader.dll) ;;
      *) echo "$(basename "$exe") imports $dll, which Windows does not carry"; status=1 ;;
    esac
  done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  echo "$(basename "$exe"): $(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')"
done
exit $status
