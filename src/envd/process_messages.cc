// The generated process messages, compiled with the C library's stdin,
// stdout and stderr macros set aside (see process_messages.h); nothing here
// uses the streams themselves.
#include <cstdio>
#undef stdin
#undef stdout
#undef stderr
#include "process/process.pb.cc"
