// Writes velmorane(1) at build time: velmorane-manpage VERSION > velmorane.1
#include "cli/manpage.h"
#include "core/writer.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  return core::writeAll(1, cli::manPage(argv[1])) ? 0 : 1;
}
