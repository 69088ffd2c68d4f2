#pragma once
// A local directory tree as a tar stream (GNU format, names as raw bytes):
// directories, files with their bytes, symbolic links as links; modes and
// modification times kept, owners not.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tree {

// Takes the next bytes of the stream; false stops the packing.
using Sink = std::function<bool(std::string_view)>;

// The bytes of every regular file under dir (links not followed): the
// total for a progress display.
uint64_t treeBytes(const std::string& dir);

// Writes the tree under dir to out, its members named relative to dir, the
// directory itself first as ".". Links that point out of the tree, and what
// is neither file, directory nor link, are left out, each with a line in
// skipped ("name: why"); so is a file that can't be opened. A file that
// can't be read whole fails the stream: its header has promised its size.
// done, when set, is told the file bytes written so far.
core::Error pack(const std::string& dir, const Sink& out, std::vector<std::string>& skipped,
                 const std::function<void(uint64_t)>& done = {});

}  // namespace tree
