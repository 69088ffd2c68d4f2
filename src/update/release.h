#pragma once
// The download site: a static tree under one base URL with the manifest
// "version.json" at its top and, per release V, "V/SHA256SUMS" and the
// executables.
#include <chrono>
#include <string>

#include "core/error.h"

namespace update {

struct Release {
  std::string latest;   // "latest"
  std::string minimum;  // "minimum": the oldest supported version, may be empty
};

// VELMORANE_DL_URL when set, else the built-in download base URL.
std::string dlURL();
// This platform's executable on the site: "velmorane-linux-amd64".
std::string assetName();

// A GET with a whole-request time limit that returns at most limit bytes of
// the body; any status but 200 is the error "URL: 404 Not Found".
core::Result<std::string> fetch(const std::string& url, std::chrono::milliseconds timeout, size_t limit);

// The manifest's latest and minimum versions.
core::Result<Release> latestRelease(std::chrono::milliseconds timeout);
// The manifest's text decoded.
core::Result<Release> decodeRelease(std::string_view text);

}  // namespace update
