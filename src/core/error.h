#pragma once
// Errors are values. An Error is empty (no error) or holds a message, the
// errors it wraps, and optionally a typed detail (an API error body, say).
// Identity is by node: the distinguished errors are shared values, and is()
// walks the whole wrap chain to find them.
#include <any>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace core {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message);
  // A leaf error carrying a typed detail that as<T>() can find again.
  template <class T>
  static Error withDetail(std::string message, T detail) {
    Error e(std::move(message));
    e.node_->detail = std::move(detail);
    return e;
  }

  explicit operator bool() const { return node_ != nullptr; }
  const std::string& message() const;

  // "prefix: cause", keeping the cause attached.
  static Error wrap(const std::string& prefix, const Error& cause);
  // Any text, wrapping any number of causes (errNotStarted and the call's error, say).
  static Error wrapping(std::string message, std::vector<Error> causes);

  const std::vector<Error>& causes() const;
  bool sameAs(const Error& other) const { return node_ && node_ == other.node_; }

  template <class T>
  const T* detail() const {
    return node_ ? std::any_cast<T>(&node_->detail) : nullptr;
  }

 private:
  struct Node {
    std::string message;
    std::vector<Error> causes;
    std::any detail;
  };
  std::shared_ptr<Node> node_;
};

// Does err, or anything it wraps, equal target?
bool is(const Error& err, const Error& target);

// The first detail of type T in err's chain, or null.
template <class T>
const T* as(const Error& err) {
  if (!err) return nullptr;
  if (const T* d = err.template detail<T>()) return d;
  for (const Error& c : err.causes())
    if (const T* d = as<T>(c)) return d;
  return nullptr;
}

// The distinguished errors.
const Error& errBack();
const Error& errNotFound();
const Error& errNotStarted();
const Error& errFreeHourUsed();

// A value or an error.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error err) : err_(std::move(err)) {}
  bool ok() const { return !err_; }
  const Error& error() const { return err_; }
  T& value() { return value_; }
  const T& value() const { return value_; }
  T* operator->() { return &value_; }
  T& operator*() { return value_; }

 private:
  T value_{};
  Error err_;
};

// An exit code and an error, the result of every command handler.
struct Outcome {
  int code = 0;
  Error err;
};

}  // namespace core
