// Build tool: writes the ranges of printable code points above ASCII (the
// letters, marks, numbers, punctuation and symbols) as C++ initialisers, from
// the Unicode tables of the ICU library. The program itself does not link ICU:
// loading it would cost every start of the program tens of milliseconds.
#include <unicode/uchar.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  const uint32_t printable = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  std::fprintf(out, "// Generated from Unicode %s by src/core/gen/printable.cc; do not edit.\n", U_UNICODE_VERSION);
  UChar32 start = -1;
  for (UChar32 c = 0x80; c <= UCHAR_MAX_VALUE + 1; ++c) {
    bool p = c <= UCHAR_MAX_VALUE && (U_MASK(u_charType(c)) & printable) != 0;
    if (p && start < 0) start = c;
    if (!p && start >= 0) {
      std::fprintf(out, "{0x%x, 0x%x},\n", static_cast<unsigned>(start), static_cast<unsigned>(c - 1));
      start = -1;
    }
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
