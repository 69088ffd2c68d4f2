#pragma once
// The few file operations a download needs beyond open, read and write, in
// the form each system has them. Descriptors are the C library's.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Reads or writes up to n bytes at offset without moving the descriptor's
// position: the count done, or -1 with errno set (EINTR to try again).
std::int64_t readAt(int fd, void* buf, std::size_t n, std::uint64_t offset);
std::int64_t writeAt(int fd, const void* buf, std::size_t n, std::uint64_t offset);

// Reserves room for size bytes of fd's file, leaving its length as it is, so
// that a full disk shows before the file is written over. False (errno set)
// only when the room is not there; a file system or a system that can't
// reserve counts as success, and a full disk then shows as the bytes are
// written.
bool reserve(int fd, std::uint64_t size);

// path made absolute, through any links, to the file it names; path as it
// is when that can't be found out.
std::string resolvedPath(const std::string& path);

// Gives fd's file the POSIX permission bits mode, where files have them;
// best effort.
void setMode(int fd, unsigned mode);

// Lets a listening socket take its port again while the last connections
// on it wind down, without sharing the port with any other listener.
void reuseAddressAlone(std::intptr_t socket);

}  // namespace platform
