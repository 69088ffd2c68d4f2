#pragma once
// A tar stream written out as a directory tree, where nothing of it can land
// outside: every member is checked (see member.h) before it is written, and
// none is written through a symbolic link on disk.
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

namespace tree {

// Fills buf with up to cap bytes of the stream; 0 at its end.
using Source = std::function<core::Result<size_t>(char* buf, size_t cap)>;

// Writes the members read from in under root, an existing directory. The
// member "." (the top) sets root's mode and time only when rootIsNew. Members
// refused or failed are left out with a line in skipped ("name: why"); a
// broken stream, or one that is not tar, is the error.
core::Error unpack(const Source& in, const std::string& root, bool rootIsNew, std::vector<std::string>& skipped);

}  // namespace tree
