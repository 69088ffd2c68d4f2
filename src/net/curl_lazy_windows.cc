// On Windows libcurl is linked in: built with the system's own TLS
// (Schannel) it brings no chain of libraries to load at start.
#include "net/curl_lazy.h"

namespace net {

// net/curl.cc runs the global initialisation before the first handle.
std::string curlLoadError() { return ""; }

}  // namespace net
