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

namespace {

// The complete envelope at the front of data, if there is one: its size in
// all, or 0.
size_t front(std::string_view data, EnvelopeDecoder::Envelope& out) {
  if (data.size() < 5) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  uint64_t len = (uint64_t{p[1]} << 24) | (uint64_t{p[2]} << 16) | (uint64_t{p[3]} << 8) | uint64_t{p[4]};
  if (data.size() - 5 < len) return 0;
  out.flags = p[0];
  out.payload = data.substr(5, static_cast<size_t>(len));
  return 5 + static_cast<size_t>(len);
}

}  // namespace

bool EnvelopeDecoder::next(Envelope& out) {
  size_t n = front(std::string_view(buf_).substr(pos_), out);
  pos_ += n;
  return n > 0;
}

size_t EnvelopeDecoder::wanted() const {
  if (pending() < 5) return 5;
  const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + pos_);
  uint64_t len = (uint64_t{p[1]} << 24) | (uint64_t{p[2]} << 16) | (uint64_t{p[3]} << 8) | uint64_t{p[4]};
  return 5 + static_cast<size_t>(len);
}

core::Error EnvelopeDecoder::feed(std::string_view data, const std::function<core::Error(const Envelope&)>& each) {
  Envelope env;
  while (next(env))
    if (core::Error e = each(env)) return e;
  // The envelope begun in what is held takes from data only what it lacks.
  while (pending() > 0 && !data.empty()) {
    size_t take = std::min(data.size(), wanted() - pending());
    buf_.append(data.data(), take);
    data.remove_prefix(take);
    if (next(env))
      if (core::Error e = each(env)) return e;
  }
  if (pending() == 0) {
    buf_.clear();
    pos_ = 0;
  }
  while (size_t n = front(data, env)) {
    data.remove_prefix(n);
    if (core::Error e = each(env)) return e;
  }
  buffer().append(data);
  return {};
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
