#pragma once
// A directory tree as tests compare it: every entry below the top, links
// not followed, with its kind, its mode and its bytes or link target.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

namespace tree::testing {

inline std::map<std::string, std::string> snapshot(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    fs::file_status st = it->symlink_status();
    std::string name = it->path().lexically_relative(dir).string();
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.permissions()) & 07777u);
    if (fs::is_symlink(st)) {
      out[name] = "link -> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(st)) {
      out[name] = std::string("dir ") + mode;
    } else if (!fs::is_regular_file(st)) {
      out[name] = "other";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      // Long contents as their size and hash, so a failure prints short.
      std::string b = bytes.str();
      if (b.size() > 64) b = std::to_string(b.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(b));
      out[name] = std::string("file ") + mode + " " + b;
    }
  }
  return out;
}

}  // namespace tree::testing
