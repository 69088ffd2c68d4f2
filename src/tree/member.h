#pragma once
// What may come out of a tar stream: every member lands inside the target
// directory. Names that are absolute or climb with "..", links that point
// out of the tree, and anything but files, directories and links are
// refused, whoever made the archive.
#include <string>
#include <string_view>

#include "core/error.h"

namespace tree {

enum class Kind { file, directory, symlink, hardlink, other };

// The member's name as a plain relative path: "./a//b/" is "a/b", "./" and
// "." are "" (the target itself). Absolute names and any ".." are refused.
core::Result<std::string> memberPath(std::string_view name);

// Whether a link target, taken from the directory of the member at path
// (already plain), stays inside the tree: a relative target whose ".."
// all come before its other names and never climb above the tree's top.
// Links made this way can't lead out however they chain, as long as no
// member is written through a link (the extractor refuses that).
bool staysInside(std::string_view path, std::string_view target);

// Why a member may not be extracted, or no error. path is the member's
// name as stored, link its link target (symbolic or hard).
core::Error refusal(std::string_view path, Kind kind, std::string_view link);

}  // namespace tree
