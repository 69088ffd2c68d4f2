#pragma once
// Files between this machine and a computer, through the agent's file
// endpoint: a download is one GET, an upload one streamed multipart POST
// per file, or per 90 MiB part of a larger file, joined inside the computer.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api/computer.h"
#include "core/error.h"
#include "net/stream.h"

namespace envd {

// No request carries more file data than this.
inline constexpr uint64_t partSize = 94371840;

// How far a transfer is: bytes done, and the total (0 when unknown).
using Progress = std::function<void(uint64_t done, uint64_t total)>;

// Fills a buffer with the next bytes, 0 at the end; an error stops the upload.
using Reader = net::BodySource;

// The endpoint URL for path inside the computer.
std::string filesURL(const std::string& path);

// Copies the computer's file remote to local: into it when it is a
// directory, else onto it. A regular target only changes once the whole file
// has arrived, and only when this user could write to it; one with other
// hard links, or another owner, keeps them: the download is copied into it.
core::Error download(const api::Computer& computer, const std::string& remote, const std::string& local,
                     const Progress& progress = {});

// Hands the computer's file remote to sink as it arrives; total gets its
// size when the reply tells it. A sink error stops the transfer and is the
// result, so a reader that has what it wants need not take the rest.
core::Error fetch(const api::Computer& computer, const std::string& remote, const net::BodySink& sink,
                  uint64_t* total = nullptr);

// Copies the file local into the computer at remote (the local file's name
// is added to an empty remote path or one ending in "/").
core::Error upload(const api::Computer& computer, const std::string& local, const std::string& remote,
                   const Progress& progress = {});

// One multipart POST of reader's bytes to remote, under local's file name.
core::Error postFile(const api::Computer& computer, const Reader& reader, const std::string& local,
                     const std::string& remote);

// The command inside the computer that joins the parts of a large upload
// into dest and removes them. Every name arrives as one word that no
// command takes for an option.
std::string joinCommand(const std::vector<std::string>& parts, const std::string& dest);

struct RemoteArg {
  std::string name;  // empty: the computer used last
  std::string path;
  bool remote = false;
};

// "name:path" or ":path" is remote; anything else (a slash or backslash
// before the first colon, or a drive letter's colon at index 1) is local.
RemoteArg splitRemote(const std::string& arg);

}  // namespace envd
