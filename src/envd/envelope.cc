#include "envd/envelope.h"

#include <zlib.h>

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

core::Result<std::string> gunzip(std::string_view data) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return core::Error("gzip: cannot start decompression");
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  char chunk[16384];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(chunk, sizeof chunk - z.avail_out);
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      rc = Z_DATA_ERROR;  // input ended inside the stream
      break;
    }
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return core::Error("gzip: invalid compressed data");
  return out;
}

}  // namespace envd
