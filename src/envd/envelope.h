#pragma once
// The framing of streamed messages: one flag byte, a four-byte big-endian
// length, the payload. Lengths come from the peer, so the decoder holds only
// the bytes that actually arrived, whatever length an envelope announces.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace envd {

inline constexpr uint8_t flagCompressed = 0x01;
inline constexpr uint8_t flagEndStream = 0x02;

std::string envelope(uint8_t flags, std::string_view payload);

class EnvelopeDecoder {
 public:
  struct Envelope {
    uint8_t flags = 0;
    std::string_view payload;  // valid until the next call
  };

  // Received bytes are appended here.
  std::string& buffer();
  // Takes the complete envelope at the front, if there is one.
  bool next(Envelope& out);
  // Hands each complete envelope of what is held followed by data to each,
  // in order, and keeps only the incomplete rest: an envelope that lies
  // whole inside data is read where it lies, not copied. An error from each
  // stops there and is returned.
  core::Error feed(std::string_view data, const std::function<core::Error(const Envelope&)>& each);
  // Bytes received but not yet taken.
  size_t pending() const { return buf_.size() - pos_; }
  size_t capacity() const { return buf_.capacity(); }

 private:
  // How many bytes the envelope begun at the front needs in all, as far as
  // is known yet (its head until that has arrived).
  size_t wanted() const;

  std::string buf_;
  size_t pos_ = 0;
};

// Undoes the gzip encoding of one whole message: a single gzip member whose
// trailer gives the size, so it inflates at once into a buffer of that size.
// One decompressor and its output buffer serve a whole stream, so a long run
// of compressed messages allocates nothing new.
class Gunzip {
 public:
  Gunzip();
  ~Gunzip();
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;
  // The decompressed data, valid until the next call.
  core::Result<std::string_view> operator()(std::string_view data);

 private:
  void* d_ = nullptr;
  std::unique_ptr<char[]> out_;  // not zeroed: every byte handed out is written first
  size_t cap_ = 0;
};

inline core::Result<std::string> gunzip(std::string_view data) {
  Gunzip g;
  auto r = g(data);
  if (!r.ok()) return r.error();
  return std::string(r.value());
}

}  // namespace envd
