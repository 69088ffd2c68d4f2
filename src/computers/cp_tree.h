#pragma once
// cp -r: a directory tree between this machine and a computer, as one tar
// stream through a command's standard input or output, so that a tree of
// many small files costs one request, not one per file.
#include <string>

#include "api/computer.h"
#include "core/error.h"
#include "envd/files.h"

namespace computers {

// The command inside the computer that unpacks a tree sent on its standard
// input into remote: into it as base when it is an existing directory, or
// when it is empty or ends with "/"; else as remote itself. tar's own
// defaults refuse absolute and ".." member names there.
std::string unpackCommand(const std::string& remote, const std::string& base);

// The command inside the computer that writes the tree at remote to its
// standard output; for a remote that exists but is no directory it writes
// nothing and exits with notDirectoryCode.
std::string packCommand(const std::string& remote);
inline constexpr int notDirectoryCode = 3;

// The last name of a slash-separated path once "." and ".." are worked
// out; empty when there is none ("", "/", ".").
std::string treeName(const std::string& path);

// Copies the local directory into the computer (a file as upload does).
core::Error uploadTree(const api::Computer& computer, const std::string& local, const std::string& remote,
                       const envd::Progress& progress);

// Copies the computer's directory to this machine: into local as its own
// name when local is an existing directory, else as local, which is made.
// A remote file is downloaded as download does.
core::Error downloadTree(const api::Computer& computer, const std::string& remote, const std::string& local,
                         const envd::Progress& progress);

}  // namespace computers
