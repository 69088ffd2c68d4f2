#pragma once
// Tests: sets (or, with nullopt, removes) an environment variable for the
// life of the object and puts the old value back afterwards.
#include <cstdlib>
#include <optional>
#include <string>

#include "core/env.h"

namespace core::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    old_ = lookupEnv(name);
    putEnv(name, value);
  }
  ~ScopedEnv() { putEnv(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace core::testing
