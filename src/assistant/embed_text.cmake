# Writes one text file as a C++ string constant:
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DNAME=<constant> -P embed_text.cmake
# The file's bytes are kept exactly, a final line break dropped.
file(READ ${INPUT} text)
string(REGEX REPLACE "\n$" "" text "${text}")
if(text MATCHES "\\)qz_embedded_text\"")
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter and cannot be embedded")
endif()
set(content "// Generated from ${INPUT}; edit that file instead.\n#include <string_view>\n\nnamespace ${NAMESPACE} {\nextern const std::string_view ${NAME};\nconst std::string_view ${NAME} = R\"qz_embedded_text(${text})qz_embedded_text\";\n}  // namespace ${NAMESPACE}\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${content}")
