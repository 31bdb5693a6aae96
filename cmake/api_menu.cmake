# Turns the API-menu text (one menu line per line) into the C++ initialiser lines of g_apiMenu.
# Every line must be a heading, a parameter line or the end line; anything else fails the build
# with the line named, so a typo never reaches the PC tool.
#   cmake -DIN=<api_menu.txt> -DOUT=<api_menu.inc> -P api_menu.cmake
file(STRINGS "${IN}" lines ENCODING UTF-8)
set(body "// Generated from api_menu.txt; edit that file.\n")
set(n 0)
foreach(line IN LISTS lines)
  math(EXPR n "${n} + 1")
  if(NOT line MATCHES "^(#[A-Z_]+|##[A-Z0-9_]+|###?[A-Z0-9_]+\\[-?[0-9]+,[0-9]+\\]\\[id:0x[0-9a-f]+\\]|###FW_API_END)$")
    message(FATAL_ERROR "${IN}:${n}: not a menu line: \"${line}\"")
  endif()
  string(APPEND body "    \"${line}\",\n")
endforeach()
list(LENGTH lines count)
list(FIND lines "###FW_API_END" end)
math(EXPR last "${count} - 1")
if(NOT end EQUAL last)
  message(FATAL_ERROR "${IN}: ###FW_API_END must stand once, as the last line")
endif()
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
