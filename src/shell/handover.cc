#include "shell/handover.h"

#include <algorithm>
#include <cstring>

namespace shell {

namespace {

// Where the marker starts in data, or npos.
size_t findMarker(std::string_view data) {
  const char* p = data.data();
  const char* end = p + data.size();
  while (p < end) {
    p = static_cast<const char*>(std::memchr(p, openURLMarker[0], static_cast<size_t>(end - p)));
    if (!p) break;
    size_t left = static_cast<size_t>(end - p);
    if (left >= openURLMarker.size() && std::memcmp(p, openURLMarker.data(), openURLMarker.size()) == 0)
      return static_cast<size_t>(p - data.data());
    ++p;
  }
  return std::string_view::npos;
}

// The length of the longest tail of data (shorter than the marker) that the
// marker starts with.
size_t markerPrefixTail(std::string_view data) {
  size_t longest = std::min(data.size(), openURLMarker.size() - 1);
  for (size_t n = longest; n > 0; --n) {
    if (data.substr(data.size() - n) == openURLMarker.substr(0, n)) return n;
  }
  return 0;
}

}  // namespace

std::string openURLSequence(std::string_view url) {
  std::string s(openURLMarker);
  s.append(url);
  s += openURLEnd;
  return s;
}

core::Error Handover::write(std::string_view data) {
  if (pending_.empty()) return filter(data);
  std::string combined = std::move(pending_);
  pending_.clear();
  combined.append(data);
  return filter(combined);
}

core::Error Handover::filter(std::string_view data) {
  for (;;) {
    size_t at = findMarker(data);
    if (at == std::string_view::npos) {
      size_t tail = markerPrefixTail(data);
      if (core::Error err = out_.write(data.substr(0, data.size() - tail))) return err;
      pending_.assign(data.substr(data.size() - tail));
      return {};
    }
    if (at > 0)
      if (core::Error err = out_.write(data.substr(0, at))) return err;
    std::string_view after = data.substr(at + openURLMarker.size());
    size_t bel = after.find(openURLEnd);
    if (bel == std::string_view::npos) {
      if (after.size() <= maxOpenURLLength) {
        pending_.assign(data.substr(at));
        return {};
      }
      // Too long for a link: the marker is plain text, but a real sequence
      // may still start in what follows it.
      if (core::Error err = out_.write(openURLMarker)) return err;
      data = after;
      continue;
    }
    if (open_) open_(std::string(after.substr(0, bel)));
    data = after.substr(bel + 1);
  }
}

}  // namespace shell
