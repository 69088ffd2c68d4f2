// The one JSON reader. Written out rather than taken from the JSON library:
// its order-keeping objects look every key up from the start, so a reply
// with many keys took quadratic time; its errors quote the text they stopped
// at, which can be a token or a whole malformed reply; and it refuses an
// escaped lone surrogate, which peers do send.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/json.h"
#include "core/json_bytes.h"
#include "core/utf8.h"

namespace core {

namespace {

// Objects up to this size find a repeated key by looking back over their
// members; larger ones sort their keys once when complete.
constexpr size_t scanLimit = 16;

class Reader {
 public:
  Reader(std::string_view text, bool keepForeignBytes) : s_(text), keepBytes_(keepForeignBytes) {}

  Result<Json> read() {
    Json out;
    if (!value(out, 0)) return failure();
    return out;
  }

 private:
  std::string_view s_;
  bool keepBytes_;
  size_t pos_ = 0;
  const char* kind_ = nullptr;

  bool fail(const char* kind) {
    kind_ = kind;
    return false;
  }

  bool failAt(size_t pos, const char* kind) {
    pos_ = pos;
    return fail(kind);
  }

  // The kind and the place, never the text: the text can be a secret (the
  // state file's tokens) or as long as the whole reply.
  Error failure() const {
    size_t at = std::min(pos_, s_.size());
    size_t line = 1, lineStart = 0;
    for (size_t i = 0; i < at; ++i)
      if (s_[i] == '\n') ++line, lineStart = i + 1;
    return Error(format("invalid JSON: %s at line %zu, column %zu", kind_, line, at - lineStart + 1));
  }

  void skipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  bool value(Json& out, int depth) {
    skipSpace();
    if (pos_ >= s_.size()) return fail("unexpected end of input");
    switch (s_[pos_]) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        std::string str;
        if (!string(str)) return false;
        out = std::move(str);
        return true;
      }
      case 't': return literal("true", true, out);
      case 'f': return literal("false", false, out);
      case 'n': return literal("null", nullptr, out);
      default: return number(out);
    }
  }

  bool literal(std::string_view word, Json v, Json& out) {
    if (s_.substr(pos_, word.size()) != word) return fail("invalid literal");
    pos_ += word.size();
    out = std::move(v);
    return true;
  }

  bool array(Json& out, int depth) {
    if (depth > maxJSONDepth) return fail("nesting too deep");
    ++pos_;
    Json::array_t items;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      out = std::move(items);
      return true;
    }
    for (;;) {
      items.emplace_back();
      if (!value(items.back(), depth)) return false;
      skipSpace();
      if (pos_ >= s_.size()) return fail("unexpected end of input");
      char c = s_[pos_++];
      if (c == ']') break;
      if (c != ',') return failAt(pos_ - 1, "expected ',' or ']'");
    }
    out = std::move(items);
    return true;
  }

  bool object(Json& out, int depth) {
    if (depth > maxJSONDepth) return fail("nesting too deep");
    ++pos_;
    std::vector<std::pair<std::string, Json>> members;
    bool repeats = false;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      out = Json::object();
      return true;
    }
    for (;;) {
      skipSpace();
      if (pos_ >= s_.size()) return fail("unexpected end of input");
      if (s_[pos_] != '"') return fail("expected a string key");
      std::string key;
      if (!string(key)) return false;
      skipSpace();
      if (pos_ >= s_.size()) return fail("unexpected end of input");
      if (s_[pos_] != ':') return fail("expected ':'");
      ++pos_;
      Json v;
      if (!value(v, depth)) return false;
      // A repeated key keeps its first place and takes the last value.
      bool placed = false;
      if (members.size() < scanLimit) {
        for (auto& m : members)
          if (m.first == key) {
            m.second = std::move(v);
            placed = true;
            break;
          }
      } else {
        repeats = true;
      }
      if (!placed) members.emplace_back(std::move(key), std::move(v));
      skipSpace();
      if (pos_ >= s_.size()) return fail("unexpected end of input");
      char c = s_[pos_++];
      if (c == '}') break;
      if (c != ',') return failAt(pos_ - 1, "expected ',' or '}'");
    }
    if (repeats) dropRepeats(members);
    Json::object_t obj;
    obj.reserve(members.size());
    // Keys are distinct now: append without the container's own search,
    // which would make building the object quadratic again.
    auto& all = static_cast<Json::object_t::Container&>(obj);
    for (auto& m : members) all.emplace_back(std::move(m.first), std::move(m.second));
    out = std::move(obj);
    return true;
  }

  static void dropRepeats(std::vector<std::pair<std::string, Json>>& members) {
    std::vector<size_t> order(members.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return members[a].first < members[b].first; });
    std::vector<bool> gone(members.size(), false);
    bool any = false;
    for (size_t i = 0; i < order.size();) {
      size_t j = i + 1;
      while (j < order.size() && members[order[j]].first == members[order[i]].first) ++j;
      if (j - i > 1) {
        members[order[i]].second = std::move(members[order[j - 1]].second);
        for (size_t k = i + 1; k < j; ++k) gone[order[k]] = any = true;
      }
      i = j;
    }
    if (!any) return;
    size_t w = 0;
    for (size_t r = 0; r < members.size(); ++r)
      if (!gone[r]) {
        if (w != r) members[w] = std::move(members[r]);
        ++w;
      }
    members.resize(w);
  }

  bool hex4(uint32_t& out) {
    if (pos_ + 4 > s_.size()) return failAt(s_.size(), "unexpected end of input");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_ + i];
      uint32_t d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return failAt(pos_ + i, "invalid \\u escape");
      out = out * 16 + d;
    }
    pos_ += 4;
    return true;
  }

  // A \u escape, pos_ just past the "u". A surrogate that is not half of a
  // pair decodes as U+FFFD, as it does from any lenient decoder: one odd
  // character must not cost a whole reply.
  bool unicodeEscape(std::string& out) {
    uint32_t cp;
    if (!hex4(cp)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
      size_t back = pos_;
      pos_ += 2;
      uint32_t low;
      if (!hex4(low)) return false;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        appendUTF8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
        return true;
      }
      pos_ = back;  // the next escape stands on its own
    }
    appendUTF8(out, cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp);
    return true;
  }

  bool string(std::string& out) {
    ++pos_;
    for (;;) {
      size_t start = pos_;
      while (pos_ < s_.size()) {
        auto c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      out.append(s_.substr(start, pos_ - start));
      if (pos_ >= s_.size()) return fail("unterminated string");
      auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return fail("control character in string");
      if (c >= 0x80) {
        size_t n = utf8SequenceAt(s_, pos_);
        if (n == 0) {
          if (!keepBytes_) return fail("invalid UTF-8 in string");
          n = 1;
        }
        out.append(s_.substr(pos_, n));
        pos_ += n;
        continue;
      }
      if (pos_ + 1 >= s_.size()) return failAt(s_.size(), "unterminated string");
      char e = s_[pos_ + 1];
      pos_ += 2;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          if (!unicodeEscape(out)) return false;
          break;
        default: return failAt(pos_ - 1, "invalid escape in string");
      }
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool number(Json& out) {
    size_t start = pos_;
    auto digits = [&] {
      size_t from = pos_;
      while (pos_ < s_.size() && digit(s_[pos_])) ++pos_;
      return pos_ - from;
    };
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    if (pos_ >= s_.size() || !digit(s_[pos_])) return fail(pos_ == start ? "unexpected character" : "invalid number");
    if (s_[pos_] == '0') ++pos_;
    else digits();
    bool whole = true;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      whole = false;
      if (digits() == 0) return fail("invalid number");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      whole = false;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (digits() == 0) return fail("invalid number");
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + pos_;
    if (whole) {
      // Whole numbers keep every digit while they fit in 64 bits, signed or
      // not; beyond that they are floating point, as they are in other decoders.
      int64_t i;
      if (auto r = std::from_chars(b, e, i); r.ec == std::errc() && r.ptr == e) {
        out = i;
        return true;
      }
      uint64_t u;
      if (auto r = std::from_chars(b, e, u); r.ec == std::errc() && r.ptr == e) {
        out = u;
        return true;
      }
    }
    // strtod rather than from_chars: every C library has it, and the program
    // never leaves the C locale, so the decimal point is a full stop. The
    // grammar above has already refused what strtod would take beyond JSON.
    std::string token(b, e);
    double d = std::strtod(token.c_str(), nullptr);
    // Too small a number is zero (or nearly), as it is for other decoders;
    // too large a one has no value at all.
    if (!std::isfinite(d)) return failAt(start, "number out of range");
    out = d;
    return true;
  }
};

Result<Json> read(std::string_view text, bool keepForeignBytes) {
  if (text.size() > maxJSONSize) return Error(format("invalid JSON: longer than %zu MiB", maxJSONSize >> 20));
  return Reader(text, keepForeignBytes).read();
}

}  // namespace

Result<Json> parseJSON(std::string_view text) { return read(text, false); }

Result<Json> parseJSONBytes(std::string_view text) { return read(text, true); }

}  // namespace core
