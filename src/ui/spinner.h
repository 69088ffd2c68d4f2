#pragma once
// A spinner that runs beside a slow operation and owns standard error
// until it is stopped.
#include <memory>
#include <string>

namespace ui {

// The running spinner. stop() clears its line, shows the cursor and
// returns only once the spinner's task has finished; it is safe to call
// more than once, and the destructor calls it.
class Spinner {
 public:
  Spinner();
  ~Spinner();
  Spinner(Spinner&&) noexcept;
  Spinner& operator=(Spinner&&) noexcept;
  void stop();
  void operator()() { stop(); }

  struct Task;

 private:
  explicit Spinner(std::unique_ptr<Task> task);
  std::unique_ptr<Task> task_;
  friend Spinner spinOn(int fd, bool quiet, const std::string& message);
};

// Frame i of the spinner line: six squares where a bright one runs left to
// right with a fading four-square tail, then the shimmering message.
std::string spinnerFrame(int i, const std::string& message);

// Starts a spinner with message on standard error. Nothing when quiet; the
// message on a line of its own when standard error is not colourful.
Spinner spin(bool quiet, const std::string& message);

// The same on any console stream.
Spinner spinOn(int fd, bool quiet, const std::string& message);

}  // namespace ui
