#pragma once
// Which proxy the environment sends a request through, as libcurl reads it:
// http_proxy for http (lower case only), https_proxy or HTTPS_PROXY for
// https, else all_proxy or ALL_PROXY; no_proxy or NO_PROXY ("*", or hosts
// and domains separated by commas) goes direct. Used to name the proxy when
// it is the proxy that failed.
#include <string>
#include <string_view>

namespace net {

// The host of scheme://[user@]host[:port]/... (the scheme may be missing),
// in lower case, without the brackets of an IPv6 address.
std::string urlHost(std::string_view url);

// The proxy URL for url, or "" when the request goes direct.
std::string envProxy(std::string_view url);

}  // namespace net
