#include "envd/envelope.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace envd {

std::string envelope(uint8_t flags, std::string_view payload) {
  std::string out;
  out.reserve(5 + payload.size());
  out.push_back(static_cast<char>(flags));
  uint32_t n = static_cast<uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
  out.append(payload);
  return out;
}

core::Error tooLarge(const char* what, uint64_t size, size_t limit) {
  return core::Error::withDetail(
      std::string(what) + " of " + std::to_string(size) + " bytes is over the limit of " + std::to_string(limit),
      TooLarge{size, limit});
}

std::string& EnvelopeDecoder::buffer() {
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  return buf_;
}

namespace {

// The payload length announced by the head at the front of data (at least
// five bytes).
uint64_t announced(std::string_view data) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  return (uint64_t{p[1]} << 24) | (uint64_t{p[2]} << 16) | (uint64_t{p[3]} << 8) | uint64_t{p[4]};
}

// The complete envelope at the front of data, if there is one and it is
// within max: its size in all, or 0.
size_t front(std::string_view data, size_t max, EnvelopeDecoder::Envelope& out) {
  if (data.size() < 5) return 0;
  uint64_t len = announced(data);
  if (len > max || data.size() - 5 < len) return 0;
  out.flags = static_cast<uint8_t>(data[0]);
  out.payload = data.substr(5, static_cast<size_t>(len));
  return 5 + static_cast<size_t>(len);
}

}  // namespace

bool EnvelopeDecoder::next(Envelope& out) {
  size_t n = front(std::string_view(buf_).substr(pos_), max_, out);
  pos_ += n;
  return n > 0;
}

core::Error EnvelopeDecoder::refused() const {
  if (pending() < 5) return {};
  uint64_t len = announced(std::string_view(buf_).substr(pos_));
  if (len <= max_) return {};
  return tooLarge("a message", len, max_);
}

size_t EnvelopeDecoder::wanted() const {
  if (pending() < 5) return 5;
  return 5 + static_cast<size_t>(announced(std::string_view(buf_).substr(pos_)));
}

core::Error EnvelopeDecoder::feed(std::string_view data, const std::function<core::Error(const Envelope&)>& each) {
  Envelope env;
  while (next(env))
    if (core::Error e = each(env)) return e;
  if (core::Error e = refused()) return e;
  // The envelope begun in what is held takes from data only what it lacks.
  while (pending() > 0 && !data.empty()) {
    size_t take = std::min(data.size(), wanted() - pending());
    buf_.append(data.data(), take);
    data.remove_prefix(take);
    if (core::Error e = refused()) return e;
    if (next(env))
      if (core::Error e = each(env)) return e;
  }
  if (pending() == 0) {
    buf_.clear();
    pos_ = 0;
  }
  while (size_t n = front(data, max_, env)) {
    data.remove_prefix(n);
    if (core::Error e = each(env)) return e;
  }
  // An oversized head keeps no more than itself.
  if (data.size() >= 5 && announced(data) > max_) data = data.substr(0, 5);
  buffer().append(data);
  return refused();
}

Gunzip::Gunzip(size_t maxSize) : d_(libdeflate_alloc_decompressor()), max_(maxSize) {}

Gunzip::~Gunzip() {
  if (d_) libdeflate_free_decompressor(static_cast<libdeflate_decompressor*>(d_));
}

namespace {

// DEFLATE codes at most 258 bytes in a length and distance pair of at least
// two bits: no member inflates to more than about 1032 times its size. A
// trailer that claims more lies, and is not trusted with an allocation.
constexpr uint64_t maxRatio = 1032;

}  // namespace

core::Result<std::string_view> Gunzip::operator()(std::string_view data) {
  static const core::Error invalid("gzip: invalid compressed data");
  if (!d_) return core::Error("gzip: cannot start decompression");
  if (data.size() < 8) return invalid;
  // The trailer ends with the inflated size (modulo 2^32, little-endian).
  const auto* t = reinterpret_cast<const unsigned char*>(data.data() + data.size() - 4);
  uint64_t size = uint64_t{t[0]} | (uint64_t{t[1]} << 8) | (uint64_t{t[2]} << 16) | (uint64_t{t[3]} << 24);
  if (size > maxRatio * data.size()) return invalid;
  if (size > max_) return tooLarge("an inflated message", size, max_);
  if (size > cap_ || !out_) {
    size_t want = std::max<size_t>(static_cast<size_t>(size), 16384);
    out_.reset(new (std::nothrow) char[want]);
    cap_ = out_ ? want : 0;
    if (!out_) return core::Error("gzip: out of memory");
  }
  // The member must fill exactly the size its trailer gives (libdeflate
  // checks that and the CRC) and end where the data ends: a second member
  // or anything else after the first is not part of this message.
  size_t used = 0;
  libdeflate_result r = libdeflate_gzip_decompress_ex(static_cast<libdeflate_decompressor*>(d_), data.data(),
                                                      data.size(), out_.get(), static_cast<size_t>(size), &used,
                                                      nullptr);
  if (r != LIBDEFLATE_SUCCESS || used != data.size()) return invalid;
  return std::string_view(out_.get(), static_cast<size_t>(size));
}

}  // namespace envd
