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

// The largest message of a stream taken from a peer, as sent and once
// decompressed: a process's output comes in pieces far smaller, and a
// length beyond this is refused before anything is held for it.
inline constexpr size_t maxStreamMessage = size_t{16} << 20;

std::string envelope(uint8_t flags, std::string_view payload);

// The detail of a message refused for its size.
struct TooLarge {
  uint64_t size = 0;
  size_t limit = 0;
};
core::Error tooLarge(const char* what, uint64_t size, size_t limit);

class EnvelopeDecoder {
 public:
  struct Envelope {
    uint8_t flags = 0;
    std::string_view payload;  // valid until the next call
  };

  explicit EnvelopeDecoder(size_t maxPayload = maxStreamMessage) : max_(maxPayload) {}
  // Received bytes are appended here.
  std::string& buffer();
  // Takes the complete envelope at the front, if there is one; never one
  // that refused() turns down.
  bool next(Envelope& out);
  // Hands each complete envelope of what is held followed by data to each,
  // in order, and keeps only the incomplete rest: an envelope that lies
  // whole inside data is read where it lies, not copied. An error from each
  // stops there and is returned; so does refused(), as soon as the head
  // that announces too much has arrived, with no more of data kept.
  core::Error feed(std::string_view data, const std::function<core::Error(const Envelope&)>& each);
  // The envelope at the front announces a payload over the limit: the
  // stream can't go on.
  core::Error refused() const;
  // Bytes received but not yet taken.
  size_t pending() const { return buf_.size() - pos_; }
  size_t capacity() const { return buf_.capacity(); }

 private:
  // How many bytes the envelope begun at the front needs in all, as far as
  // is known yet (its head until that has arrived).
  size_t wanted() const;

  size_t max_;
  std::string buf_;
  size_t pos_ = 0;
};

// Undoes the gzip encoding of one whole message: a single gzip member whose
// trailer gives the size, so it inflates at once into a buffer of that size.
// One decompressor and its output buffer serve a whole stream, so a long run
// of compressed messages allocates nothing new.
class Gunzip {
 public:
  // Members that inflate to more than maxSize are refused before any room is made.
  explicit Gunzip(size_t maxSize = maxStreamMessage);
  ~Gunzip();
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;
  // The decompressed data, valid until the next call.
  core::Result<std::string_view> operator()(std::string_view data);

 private:
  void* d_ = nullptr;
  std::unique_ptr<char[]> out_;  // not zeroed: every byte handed out is written first
  size_t cap_ = 0;
  size_t max_;
};

inline core::Result<std::string> gunzip(std::string_view data) {
  Gunzip g;
  auto r = g(data);
  if (!r.ok()) return r.error();
  return std::string(r.value());
}

}  // namespace envd
