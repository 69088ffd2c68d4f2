#pragma once
// libcurl is not linked: its dependency chain (TLS, Kerberos, LDAP, ...) would
// load and run its constructors on every start, even for commands that make
// no request. curl_lazy.cc defines the curl_* functions the program calls;
// the first call loads the library and runs its global initialisation.
#include <string>

namespace net {

// Loads libcurl if that has not been tried yet. Empty when it is ready;
// otherwise why not ("libcurl could not be loaded: ..."), the text to show
// when a call answered with a null handle or a failure code.
std::string curlLoadError();

}  // namespace net
