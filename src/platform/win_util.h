#pragma once
// Helpers shared by the *_windows.cc files only: UTF-8 and the system's
// UTF-16, and the text of a system error.
#include <windows.h>

#include <string>
#include <string_view>

namespace platform::win {

std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view text);
// "Access is denied." as "access is denied": error texts start in lower
// case and carry no full stop.
std::string errorText(DWORD code);
// Quotes one argument for a command line as the C runtime splits it.
std::wstring quoteArg(const std::wstring& arg);
// The OS handle behind a C runtime descriptor; INVALID_HANDLE_VALUE if none.
HANDLE handleOf(int fd);

// While a console's input is raw, Ctrl-C is a key for the program to read,
// not an interrupt: a console that reports it as an event anyway (Wine's
// does) gets it back as a key record. True when it was taken so.
bool ctrlCAsKey();

// Whether a shell holds the console (its raw guard is on): its output is
// the computer's terminal, passed on whole.
bool shellAttached();

}  // namespace platform::win
