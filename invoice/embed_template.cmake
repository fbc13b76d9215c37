# cmake -DINPUT=<template file> -DOUTPUT=<source file> -DCONSTANT=<name> -P embed_template.cmake
# Writes a C++ source that defines the constant as the file's bytes, unchanged, in a raw string.
file(READ "${INPUT}" content)
set(delimiter "fd_template")
string(FIND "${content}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${INPUT} contains the raw string delimiter \")${delimiter}\"\"")
endif()
get_filename_component(input_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.new"
    "// Generated from invoice/templates/${input_name}; edit that file instead.\n"
    "#include \"invoice/templates.hpp\"\n"
    "\n"
    "namespace ferndocket {\n"
    "\n"
    "const std::string_view ${CONSTANT} = R\"${delimiter}(${content})${delimiter}\";\n"
    "\n"
    "}  // namespace ferndocket\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
