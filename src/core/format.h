#pragma once
// printf-style formatting into std::string; std::string arguments are passed
// as C strings so messages can be written exactly as they read.
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

namespace core {

namespace detail {
inline const char* fmtArg(const std::string& s) { return s.c_str(); }
template <class T>
T fmtArg(T v) {
  static_assert(std::is_arithmetic_v<T> || std::is_pointer_v<T>, "format takes numbers, pointers and strings");
  return v;
}
}  // namespace detail

template <class... A>
std::string format(const char* fmt, const A&... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::snprintf(nullptr, 0, fmt, detail::fmtArg(args)...);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, fmt, detail::fmtArg(args)...);
#pragma GCC diagnostic pop
  return out;
}

// Go's %q: the text in double quotes with backslash escapes. Printable
// characters (ASCII or not) stay as they are; control and format
// characters, spaces other than " " and other code points are escaped
// (\x00, \u00a0, \U000e0001), and so is every byte that is not part of
// well-formed UTF-8 (\xff).
std::string quote(const std::string& s);

// Text from the service or a file, safe to print on a terminal: what quote
// escapes is escaped the same way (so an escape sequence shows as \x1b[2J
// instead of clearing the screen), but without the surrounding quotes and
// with quotes and backslashes as they are. Lines::kept leaves line feeds
// alone, for texts of several lines such as error messages.
enum class Lines { escaped, kept };
std::string visible(std::string_view s, Lines lines = Lines::escaped);

// Two lower-case hexadecimal digits per byte.
std::string hexLower(std::string_view bytes);

}  // namespace core
