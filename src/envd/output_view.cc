#include "envd/output_view.h"

#include <climits>
#include <cstdint>

namespace envd {

namespace {

// The length-delimited field at the front of data, which must fill data
// exactly: its field number, and its contents in contents.
bool onlyField(std::string_view data, uint32_t& field, std::string_view& contents) {
  if (data.empty()) return false;
  auto tag = static_cast<unsigned char>(data[0]);
  if ((tag & 0x80) || (tag & 0x07) != 2) return false;  // one-byte tag, wire type "length-delimited"
  field = tag >> 3;
  uint64_t len = 0;
  size_t i = 1;
  for (int shift = 0;; shift += 7) {
    if (i >= data.size() || shift > 28) return false;
    auto b = static_cast<unsigned char>(data[i++]);
    len |= uint64_t{b & 0x7fu} << shift;
    if (!(b & 0x80)) break;
  }
  if (len != data.size() - i) return false;
  contents = data.substr(i);
  return true;
}

}  // namespace

bool outputView(std::string_view payload, OutputView& view) {
  constexpr uint32_t responseEvent = 1, eventData = 2;
  constexpr uint32_t dataStdout = 1, dataStderr = 2, dataPty = 3;
  if (payload.size() > static_cast<size_t>(INT_MAX)) return false;  // beyond what the parser takes
  uint32_t field = 0;
  std::string_view event, data, bytes;
  if (!onlyField(payload, field, event) || field != responseEvent) return false;
  if (!onlyField(event, field, data) || field != eventData) return false;
  if (!onlyField(data, field, bytes)) return false;
  switch (field) {
    case dataStdout: view.kind = OutputView::Kind::out; break;
    case dataStderr: view.kind = OutputView::Kind::err; break;
    case dataPty: view.kind = OutputView::Kind::pty; break;
    default: return false;
  }
  view.bytes = bytes;
  return true;
}

}  // namespace envd
