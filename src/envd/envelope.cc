#include "envd/envelope.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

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

std::string& EnvelopeDecoder::buffer() {
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  return buf_;
}

bool EnvelopeDecoder::next(Envelope& out) {
  size_t have = buf_.size() - pos_;
  if (have < 5) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + pos_);
  uint64_t len = (uint64_t{p[1]} << 24) | (uint64_t{p[2]} << 16) | (uint64_t{p[3]} << 8) | uint64_t{p[4]};
  if (have - 5 < len) return false;
  out.flags = p[0];
  out.payload = std::string_view(buf_.data() + pos_ + 5, static_cast<size_t>(len));
  pos_ += 5 + static_cast<size_t>(len);
  return true;
}

Gunzip::Gunzip() : z_(new z_stream{}) {
  ready_ = inflateInit2(static_cast<z_stream*>(z_), 16 + MAX_WBITS) == Z_OK;
}

Gunzip::~Gunzip() {
  auto* z = static_cast<z_stream*>(z_);
  if (ready_) inflateEnd(z);
  delete z;
}

core::Result<std::string_view> Gunzip::operator()(std::string_view data) {
  auto* z = static_cast<z_stream*>(z_);
  if (!ready_ || inflateReset(z) != Z_OK) return core::Error("gzip: cannot start decompression");
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z->avail_in = static_cast<uInt>(data.size());
  out_.resize(std::max<size_t>(out_.capacity(), 16384));
  size_t used = 0;
  for (;;) {
    z->next_out = reinterpret_cast<Bytef*>(out_.data() + used);
    z->avail_out = static_cast<uInt>(std::min<size_t>(out_.size() - used, UINT32_MAX));
    uInt before = z->avail_out;
    int rc = inflate(z, Z_NO_FLUSH);
    used += before - z->avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return core::Error("gzip: invalid compressed data");
    if (z->avail_out != 0) return core::Error("gzip: invalid compressed data");  // input ended inside the stream
    out_.resize(out_.size() * 2);
  }
  return std::string_view(out_.data(), used);
}

}  // namespace envd
