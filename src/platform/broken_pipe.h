#pragma once
// While a shell runs, standard output may be a pipe whose reader goes away
// (`velmorane run box | head`). SIGPIPE would end the program there and then,
// before it could put the terminal back; with the signal ignored the write
// fails instead, and the shell ends with that error.
namespace platform {

// Ignores SIGPIPE for the rest of the program: the forwarders a shell
// starts outlive it, and nothing after the shell wants the signal back.
void brokenPipeAsError();

}  // namespace platform
