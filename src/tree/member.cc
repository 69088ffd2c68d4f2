#include "tree/member.h"

#include <vector>

namespace tree {

namespace {

std::vector<std::string_view> parts(std::string_view p) {
  std::vector<std::string_view> out;
  while (!p.empty()) {
    size_t slash = p.find('/');
    std::string_view part = p.substr(0, slash);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

core::Result<std::string> memberPath(std::string_view name) {
  if (!name.empty() && name.front() == '/') return core::Error("absolute path");
  std::string out;
  for (std::string_view part : parts(name)) {
    if (part == "..") return core::Error("path climbs out with \"..\"");
    if (!out.empty()) out += '/';
    out.append(part);
  }
  return out;
}

bool staysInside(std::string_view path, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // The depth of the link's own directory, then the target's steps from it.
  // Every ".." must come first: after a step down, the next name may be
  // another link, whose ".." would climb from wherever that one leads, so
  // counting alone could no longer tell where the target ends up.
  long depth = static_cast<long>(parts(path).size()) - 1;
  if (depth < 0) return false;  // a link can't be the tree's top
  bool down = false;
  for (std::string_view part : parts(target)) {
    if (part == "..") {
      if (down || --depth < 0) return false;
    } else {
      down = true;
    }
  }
  return true;
}

core::Error refusal(std::string_view path, Kind kind, std::string_view link) {
  auto plain = memberPath(path);
  if (!plain.ok()) return plain.error();
  switch (kind) {
    case Kind::file:
    case Kind::directory:
      return {};
    case Kind::symlink:
      if (plain->empty()) return core::Error("a link in the place of the target");
      if (!staysInside(*plain, link)) return core::Error("symbolic link points out of the tree");
      return {};
    case Kind::hardlink: {
      if (plain->empty()) return core::Error("a link in the place of the target");
      auto to = memberPath(link);
      if (!to.ok() || to->empty()) return core::Error("hard link points out of the tree");
      return {};
    }
    case Kind::other:
      break;
  }
  return core::Error("not a file, directory or link");
}

}  // namespace tree
