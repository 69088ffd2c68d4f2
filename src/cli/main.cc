/*
 * Keeps a platform::RunScope alive while cli::entry works out the exit code.
 */
#include "cli/dispatch.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  platform::RunScope scope(argc, argv);
  return cli::entry(argc, argv);
}
