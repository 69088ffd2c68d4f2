#pragma once
// The process messages, for every file that uses them. Their fields named
// stdin, stdout and stderr collide with the C library's names, which some C
// libraries (Windows' among them) define as macros that would rewrite the
// generated accessors. The messages are read with those macros set aside,
// and the three byte fields are reached through the functions below, which
// read the same whichever C library is underneath.
#include <cstdio>
#include <string>

#pragma push_macro("stdin")
#pragma push_macro("stdout")
#pragma push_macro("stderr")
#undef stdin
#undef stdout
#undef stderr
#include "process/process.pb.h"

namespace envd {

inline const std::string& stdoutOf(const process::ProcessEvent_DataEvent& d) { return d.stdout(); }
inline const std::string& stderrOf(const process::ProcessEvent_DataEvent& d) { return d.stderr(); }
inline const std::string& stdinOf(const process::ProcessInput& in) { return in.stdin(); }
inline bool stdinOf(const process::StartRequest& req) { return req.stdin(); }

}  // namespace envd

#pragma pop_macro("stderr")
#pragma pop_macro("stdout")
#pragma pop_macro("stdin")
