# Writes a C++ source that holds the bytes of one file as an array, so the
# library carries the file without reading it at run time. A string literal
# would be shorter, but some compilers cap the length of one literal.
#
#   cmake -DINPUT=<file> -DOUTPUT=<source> -DSYMBOL=<name> -P embed_bytes.cmake
#
# The source defines tolvane::security::embedded::<SYMBOL> as a span of bytes.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes to a line keep the generated file readable in a diff tool.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} at build time; do not edit.\n"
  "#include <cstddef>\n#include <cstdint>\n#include <span>\n\n"
  "namespace tolvane::security::embedded {\n"
  "namespace {\nconstexpr std::uint8_t kBytes[${byte_count} + 1] = {\n${bytes}\n0};\n}  // namespace\n"
  "extern const std::span<const std::uint8_t> ${SYMBOL};\n"
  "const std::span<const std::uint8_t> ${SYMBOL}{kBytes, ${byte_count}};\n"
  "}  // namespace tolvane::security::embedded\n")
# Only a changed text touches the source, so an unchanged file recompiles nothing.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
