cmake_minimum_required(VERSION 3.25)
# Writes xterm-modules.js: the page's template with Debian's node-xterm modules in it,
# each wrapped as a function of (exports, require, module) under its path without
# ".js". Run as cmake -DXTERM_LIB=<node-xterm's lib> -DTEMPLATE=<.js.in> -DOUTPUT=<.js> -P
file(GLOB_RECURSE sources RELATIVE ${XTERM_LIB} ${XTERM_LIB}/*.js)
list(FILTER sources EXCLUDE REGEX "\\.test\\.js$")
list(SORT sources)
if(NOT "public/Terminal.js" IN_LIST sources)
  message(FATAL_ERROR "${XTERM_LIB} holds no public/Terminal.js: is node-xterm installed?")
endif()
set(XTERM_MODULES "")
foreach(source IN LISTS sources)
  file(READ ${XTERM_LIB}/${source} text)
  # The source maps are not beside the page.
  string(REGEX REPLACE "\n//# sourceMappingURL=[^\n]*" "" text "${text}")
  string(REGEX REPLACE "\\.js$" "" name "${source}")
  string(APPEND XTERM_MODULES "kSources.set('${name}', function (exports, require, module) {\n${text}\n});\n")
endforeach()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
