#pragma once
// The update notice: while a command runs, a background check asks the
// download site (at most once a day, through the cache) whether a newer
// release exists; after the command, one line on standard error says so.
// It never fails a command, never prints off a console or under --json,
// and never holds a command up by more than its bound.
#include <chrono>
#include <functional>
#include <string>

#include "core/clock.h"
#include "update/release.h"

namespace update {

using NoticeOp = std::function<void()>;

inline constexpr std::chrono::milliseconds kNoticeBound{1600};
inline constexpr std::chrono::milliseconds kCheckTimeout{1500};

// Starts the check for this command (the first argument, as given) and
// returns what the entry calls once the command has returned.
NoticeOp updateNotice(const std::string& command, bool json);

// Whether a run of command should check at all.
bool checkWanted(const std::string& command, bool json, const std::string& running, bool stderrConsole);

// The check itself: the cached answer while fresh, else the site's, which
// is then cached (a failure as if checked 23 hours ago, so it is retried
// in about an hour).
Release checkForRelease(core::Clock& clock);

// The line to print for the running version, or "".
std::string noticeText(const std::string& running, const Release& r);

// Runs task beside the caller; the operation returned waits for its result
// at most bound (from the moment it is called) and hands it to show. A task
// still running then is abandoned and ends with the process.
NoticeOp noticeAfter(std::function<Release()> task, std::chrono::milliseconds bound,
                     std::function<void(const Release&)> show);

}  // namespace update
