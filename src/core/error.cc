/*
 * Implements errors as handles on a shared node with a message and causes, where no node means no
 * error. Wrapping builds a tree of causes, and is searches that tree for one of the fixed errors
 * below.
 */
#include "core/error.h"

namespace core {

Error::Error(std::string message) : node_(std::make_shared<Node>()) { node_->message = std::move(message); }

const std::string& Error::message() const {
  // Gives the returned reference something lasting to point to when there is no node.
  static const std::string none;
  return node_ ? node_->message : none;
}

const std::vector<Error>& Error::causes() const {
  static const std::vector<Error> none;
  return node_ ? node_->causes : none;
}

Error Error::wrap(const std::string& prefix, const Error& cause) {
  // Without a cause the result is still an error, with the prefix as its whole message.
  if (!cause) return Error(prefix);
  return wrapping(prefix + ": " + cause.message(), {cause});
}

Error Error::wrapping(std::string message, std::vector<Error> causes) {
  Error e(std::move(message));
  // The node may be changed here because e was just made and no copy shares it yet.
  e.node_->causes = std::move(causes);
  return e;
}

// Searches depth first through the causes. An error wrapped as "free trial: ..." is not the target
// itself, but its cause is, so it matches.
bool is(const Error& err, const Error& target) {
  if (!err || !target) return false;
  if (err.sameAs(target)) return true;
  for (const Error& c : err.causes())
    if (is(c, target)) return true;
  return false;
}

const Error& errBack() {
  static const Error e("back");
  return e;
}
const Error& errNotFound() {
  static const Error e("computer not found");
  return e;
}
const Error& errNotStarted() {
  static const Error e("command didn't start");
  return e;
}
const Error& errFreeHourUsed() {
  static const Error e(
      "your free hour is used up. Your computer is kept for 3 days; sign in to keep it: velmorane auth login");
  return e;
}

}  // namespace core
