# Turns a file into a C++ source defining desktop::agentGuideData (its bytes) and
# its size, as guide.cc declares them: cmake -DIN=file -DOUT=file.cc -P embed.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN}; edit that file instead.\n"
  "#include <cstddef>\n"
  "namespace desktop {\n"
  "extern const char agentGuideData[];\n"
  "extern const size_t agentGuideSize;\n"
  "const char agentGuideData[] = {\n  ${bytes}'\\0'};\n"
  "const size_t agentGuideSize = ${size};\n"
  "}  // namespace desktop\n")
file(RENAME "${OUT}.tmp" "${OUT}")
