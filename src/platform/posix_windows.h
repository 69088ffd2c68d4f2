// The few POSIX calls the areas above the platform make on files, time and
// sockets, declared for Windows (posix_windows.cc) and given to every
// Windows compile by cmake/windows.cmake, so the callers read the same on
// both systems.
#pragma once
#ifdef __cplusplus
#include <errno.h>
#include <stdio.h>
#include <sys/types.h>
#include <time.h>

// The process messages have fields named stdin, stdout and stderr, which the
// Windows C library makes macros of; the streams stay as variables instead.
namespace velmorane_stdio {
inline FILE* in() { return stdin; }
inline FILE* out() { return stdout; }
inline FILE* err() { return stderr; }
}  // namespace velmorane_stdio
#undef stdin
#undef stdout
#undef stderr
inline FILE* const stdin = velmorane_stdio::in();
inline FILE* const stdout = velmorane_stdio::out();
inline FILE* const stderr = velmorane_stdio::err();

// Read and write at an offset without moving the descriptor's position.
ssize_t pread(int fd, void* buf, size_t n, off_t at);
ssize_t pwrite(int fd, const void* buf, size_t n, off_t at);
// Permission bits mean nothing here beyond the read-only attribute: a no-op.
int fchmod(int fd, int mode);
// The full path; Windows paths here have no POSIX links to resolve.
char* realpath(const char* path, char* resolved);
// Space can't be reserved ahead (EOPNOTSUPP): a full disk shows as the copy writes.
#define FALLOC_FL_KEEP_SIZE 1
int fallocate(int fd, int mode, off_t offset, off_t len);
// Socket options as POSIX passes them, an int by address. Address reuse
// becomes exclusive use: on Windows SO_REUSEADDR would let another program
// take over a port being listened on.
int setsockopt(unsigned long long sock, int level, int name, const int* value, int size);
#endif
