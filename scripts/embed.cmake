# Turns page scripts into C++ string constants. Run as
#   cmake -DSOURCE_DIR=<dir> -DSCRIPTS=<a.js,b/c.js,...> -DOUTPUT=<file.cpp> -P embed.cmake
# Each script `b/c.js` becomes `casement::scripts::b_c`, declared in scripts/embedded.hpp.

set(delimiter "casement_js")
string(REPLACE "," ";" scripts "${SCRIPTS}")

set(text "// Generated from the page scripts in scripts/ by scripts/embed.cmake. Do not edit.\n")
string(APPEND text "#include \"scripts/embedded.hpp\"\n\nnamespace casement::scripts {\n")
foreach(script IN LISTS scripts)
  file(READ "${SOURCE_DIR}/${script}" content)
  string(FIND "${content}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${script} contains the raw-string delimiter )${delimiter}\"")
  endif()
  string(REGEX REPLACE "\\.js$" "" name "${script}")
  string(MAKE_C_IDENTIFIER "${name}" name)
  string(APPEND text "\nconst std::string_view ${name} = R\"${delimiter}(${content})${delimiter}\";\n")
endforeach()
string(APPEND text "\n}  // namespace casement::scripts\n")

file(WRITE "${OUTPUT}" "${text}")
