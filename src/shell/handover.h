#pragma once
// The open-URL sequence lets anything inside a computer ask for a link to be
// opened in the user's own browser: ESC "]7770;open;" URL BEL, written to its
// terminal. Handover sits in the shell's output stream, takes such sequences
// out of what is shown, and hands each URL to an open operation.
#include <functional>
#include <string>
#include <string_view>

#include "core/writer.h"

namespace shell {

inline constexpr std::string_view openURLMarker = "\x1b]7770;open;";
inline constexpr char openURLEnd = '\a';
// How far an unfinished sequence may run before it is shown as plain output.
inline constexpr size_t maxOpenURLLength = 8192;

// The whole sequence asking for url to be opened.
std::string openURLSequence(std::string_view url);

class Handover : public core::Writer {
 public:
  // Called once per complete sequence, with its URL, before any later output
  // is written.
  using Open = std::function<void(const std::string& url)>;

  Handover(core::Writer& out, Open open) : out_(out), open_(std::move(open)) {}

  core::Error write(std::string_view data) override;

  // Output held back because it may be the start of a sequence.
  std::string_view held() const { return pending_; }

 private:
  core::Error filter(std::string_view data);

  core::Writer& out_;
  Open open_;
  std::string pending_;
};

}  // namespace shell
