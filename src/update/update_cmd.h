#pragma once
// The update command: replaces the running program with the newest release
// from the download site once its SHA-256 matches the release's list.
#include <chrono>
#include <string>

#include "core/error.h"

namespace update {

struct UpdateLimits {
  std::chrono::milliseconds manifest{15000};
  std::chrono::milliseconds sums{30000};
  std::chrono::milliseconds asset{300000};
  // The file to replace; empty: the running program.
  std::string target;
  // The release file to install; empty: this platform's (assetName()).
  std::string assetFile;
};

core::Error update(bool json);
core::Error updateWith(const UpdateLimits& limits, bool json);

}  // namespace update
