#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <io.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/console_keys.h"
#include "platform/input.h"
#include "platform/win_util.h"

namespace platform {

namespace {

const core::Error stopped("read standard input: stopped");

// A pipe or a file is read by a task of its own, one read for each one asked
// for: Windows can't wait on a pipe together with a stop request, so the
// caller waits on this instead. The task may stay blocked in a read after a
// stop; it holds the state it needs and ends with the program.
struct Feed {
  HANDLE h;
  std::mutex mu;
  std::condition_variable cv;
  bool wanted = false, ended = false, quit = false;
  std::string got;
  core::Error err;

  static void run(std::shared_ptr<Feed> f) {
    std::string buf(256 * 1024, '\0');
    std::unique_lock lock(f->mu);
    for (;;) {
      f->cv.wait(lock, [&] { return f->wanted || f->quit; });
      if (f->quit) return;
      f->wanted = false;
      lock.unlock();
      DWORD n = 0;
      BOOL ok = ReadFile(f->h, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr);
      DWORD why = ok ? 0 : GetLastError();
      lock.lock();
      if (ok && n > 0) {
        f->got.append(buf.data(), n);
      } else if (ok || why == ERROR_BROKEN_PIPE || why == ERROR_HANDLE_EOF) {
        f->ended = true;  // the writer closed the pipe, or the file ended
      } else {
        f->err = core::Error("read standard input: " + win::errorText(why));
      }
      f->cv.notify_all();
      if (f->ended || f->err) return;
    }
  }
};

// True once the console holds a key to read; other input records (focus,
// mouse, size) are taken away, as a read would wait behind them.
bool consoleKeyWaiting(HANDLE h) {
  INPUT_RECORD records[64];
  DWORD n = 0;
  if (!PeekConsoleInputW(h, records, 64, &n) || n == 0) return false;
  for (DWORD i = 0; i < n; ++i)
    if (records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown) return true;
  ReadConsoleInputW(h, records, n, &n);
  return false;
}

bool lineInput(HANDLE h) {
  DWORD mode = 0;
  return GetConsoleMode(h, &mode) && (mode & ENABLE_LINE_INPUT);
}

// One console for the process, so one decoder: a character in two halves
// may come over two reads.
ConsoleKeyDecoder keyDecoder;
std::mutex keyDecoderMu;

// The key records waiting on a console in raw mode as the bytes a VT
// terminal sends: the console hands arrows, Esc, Home and the like only as
// records, without a character, even with virtual-terminal input on. Takes
// at least one record when one is waiting; may give no bytes.
core::Result<std::string> consoleKeys(HANDLE h) {
  INPUT_RECORD records[64];
  DWORD n = 0;
  if (!ReadConsoleInputW(h, records, 64, &n))
    return core::Error("read standard input: " + win::errorText(GetLastError()));
  std::string out;
  std::lock_guard lock(keyDecoderMu);
  for (DWORD i = 0; i < n; ++i) {
    if (records[i].EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& k = records[i].Event.KeyEvent;
    out += keyDecoder.feed({k.bKeyDown != 0, k.wRepeatCount, k.wVirtualKeyCode,
                            static_cast<char16_t>(k.uChar.UnicodeChar), k.dwControlKeyState});
  }
  return out;
}

}  // namespace

struct StoppableReader::Impl {
  HANDLE h = INVALID_HANDLE_VALUE;
  bool console = false;
  std::atomic<bool> stop{false};
  std::atomic<DWORD> reading{0};  // the thread in a console read, for stop()
  std::string pending;            // console text read but not handed out yet
  std::shared_ptr<Feed> feed;

  core::Result<size_t> handOut(std::string& from, char* buf, size_t cap) {
    size_t n = std::min(cap, from.size());
    std::memcpy(buf, from.data(), n);
    from.erase(0, n);
    return n;
  }

  core::Result<size_t> fromFeed(char* buf, size_t cap) {
    if (!feed) {
      feed = std::make_shared<Feed>();
      feed->h = h;
      std::thread(Feed::run, feed).detach();
    }
    std::unique_lock lock(feed->mu);
    if (feed->got.empty() && !feed->ended && !feed->err) {
      feed->wanted = true;
      feed->cv.notify_all();
    }
    feed->cv.wait(lock, [&] { return !feed->got.empty() || feed->ended || feed->err || stop; });
    if (!feed->got.empty()) return handOut(feed->got, buf, cap);
    if (stop) return stopped;
    if (feed->err) return feed->err;
    return size_t{0};
  }

  // Keys as UTF-8: the console's byte reads garble what is not ASCII. The
  // console is looked at between short waits, as its wait can't include a
  // stop request either.
  core::Result<size_t> fromConsole(char* buf, size_t cap) {
    while (pending.empty()) {
      if (stop) return stopped;
      DWORD r = WaitForSingleObject(h, 50);
      if (r == WAIT_TIMEOUT) continue;
      if (!lineInput(h)) {
        auto keys = consoleKeys(h);
        if (!keys.ok()) return keys.error();
        pending = std::move(*keys);
        continue;
      }
      if (r == WAIT_OBJECT_0 && !consoleKeyWaiting(h)) continue;
      wchar_t wide[4096];
      DWORD n = 0;
      reading = GetCurrentThreadId();
      BOOL ok = !stop && ReadConsoleW(h, wide, 4096, &n, nullptr);
      reading = 0;
      if (stop) return stopped;
      if (!ok && GetLastError() == ERROR_OPERATION_ABORTED) continue;
      if (!ok) return core::Error("read standard input: " + win::errorText(GetLastError()));
      std::string text = win::utf8(std::wstring_view(wide, n));
      // Typed lines: Ctrl-Z at the start of one ends the input, as
      // Windows programs take it, and lines end as the computer's do.
      if (n == 0 || text.front() == '\x1a') return size_t{0};
      if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.erase(text.size() - 2, 1);
      pending = std::move(text);
    }
    return handOut(pending, buf, cap);
  }
};

StoppableReader::StoppableReader(int fd) : impl_(std::make_unique<Impl>()) {
  impl_->h = win::handleOf(fd);
  DWORD mode = 0;
  impl_->console = impl_->h != INVALID_HANDLE_VALUE && GetConsoleMode(impl_->h, &mode);
}

StoppableReader::~StoppableReader() {
  stop();
  if (impl_->feed) {
    std::lock_guard lock(impl_->feed->mu);
    impl_->feed->quit = true;
    impl_->feed->cv.notify_all();
  }
}

core::Result<size_t> StoppableReader::read(char* buf, size_t cap) {
  if (impl_->h == INVALID_HANDLE_VALUE) return size_t{0};  // no standard input at all
  if (cap == 0) return size_t{0};
  return impl_->console ? impl_->fromConsole(buf, cap) : impl_->fromFeed(buf, cap);
}

void StoppableReader::stop() {
  impl_->stop = true;
  if (impl_->feed) {
    std::lock_guard lock(impl_->feed->mu);
    impl_->feed->cv.notify_all();
  }
  // A console read of a whole line waits for Enter: cancelled here.
  if (DWORD id = impl_->reading) {
    if (HANDLE t = OpenThread(THREAD_TERMINATE, FALSE, id)) {
      CancelSynchronousIo(t);
      CloseHandle(t);
    }
  }
}

core::Result<size_t> readSome(int fd, char* buf, size_t cap) {
  HANDLE h = win::handleOf(fd);
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode) || (mode & ENABLE_LINE_INPUT)) {
    int n = _read(fd, buf, static_cast<unsigned>(std::min<size_t>(cap, 1 << 30)));
    if (n < 0) return core::Error(std::string("read: ") + std::strerror(errno));
    return static_cast<size_t>(n);
  }
  static std::string pending;
  while (pending.empty()) {
    auto got = consoleKeys(h);
    if (!got.ok()) return got.error();
    pending = std::move(*got);
  }
  size_t n = std::min(cap, pending.size());
  std::memcpy(buf, pending.data(), n);
  pending.erase(0, n);
  return n;
}

}  // namespace platform
