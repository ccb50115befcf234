# Writes the C++ source that compiles the interface assets into the binary.
#   cmake -DASSET_DIR=<folder> -DOUTPUT=<file.cpp> -P embed_assets.cmake
# Each file's bytes are pulled in by the assembler (.incbin), so large interface
# builds cost no compile time; the files' hashes are written into the source so
# that a compiler cache notices when only their contents change.

file(GLOB_RECURSE asset_files RELATIVE ${ASSET_DIR} ${ASSET_DIR}/*)
list(SORT asset_files)

set(assembly "")
set(declarations "")
set(rows "")
set(hashes "")
set(index 0)
foreach(relative ${asset_files})
  set(absolute ${ASSET_DIR}/${relative})
  if(absolute MATCHES "[\"\\\\\n]")
    message(FATAL_ERROR "asset path cannot be embedded (quote, backslash or line break): ${absolute}")
  endif()
  file(SHA256 ${absolute} digest)
  string(APPEND hashes "//   ${digest}  ${relative}\n")
  set(symbol qz_shell_asset_${index})
  string(APPEND assembly
    "    \".globl ${symbol}_begin\\n.hidden ${symbol}_begin\\n.globl ${symbol}_end\\n.hidden ${symbol}_end\\n\"\n"
    "    \".balign 16\\n${symbol}_begin:\\n.incbin \\\"${absolute}\\\"\\n${symbol}_end:\\n\"\n")
  string(APPEND declarations
    "extern \"C\" const unsigned char ${symbol}_begin[];\nextern \"C\" const unsigned char ${symbol}_end[];\n")
  string(APPEND rows "      {\"${relative}\", ${symbol}_begin, ${symbol}_end},\n")
  math(EXPR index "${index} + 1")
endforeach()

if(index EQUAL 0)
  set(body "  return {};\n")
else()
  set(body "  static constexpr EmbeddedFile kFiles[] = {\n${rows}  };\n  return kFiles;\n")
endif()

set(content "// Generated from ${ASSET_DIR} at build time; do not edit.\n")
string(APPEND content "// Contents:\n${hashes}\n")
string(APPEND content "#include \"platform/shell/asset_bundle_internal.hpp\"\n\n")
if(index GREATER 0)
  string(APPEND content "asm(\".section .rodata.qz_shell_assets,\\\"a\\\",@progbits\\n\"\n${assembly}    \".previous\\n\");\n\n")
endif()
string(APPEND content "${declarations}\nnamespace qz::shell::detail {\n\n")
string(APPEND content "std::span<const EmbeddedFile> embedded_files() {\n${body}}\n\n}  // namespace qz::shell::detail\n")

# Rewriting an unchanged file would rebuild it for nothing.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${content}")
