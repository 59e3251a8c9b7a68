// Choosing a proxy for a request from the environment, as HTTP clients conventionally do,
// and reading the proxy value ourselves so that libcurl only ever sees one that is sound.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/env.hpp"
#include "platform/error.hpp"

namespace platform {

// A proxy value, read and checked: [scheme://][userinfo@]host[:port][/].
struct ProxyUrl {
  std::string scheme;    // in small letters: http (when none is written), https, socks4,
                         // socks4a, socks5 or socks5h
  std::string userinfo;  // as written, percent-encoded; empty for none
  std::string host;      // a name, an IPv4 address or an IPv6 address in brackets
  std::string port;      // 1 to 65535 in digits; empty for the scheme's default

  // The URL handed to libcurl.
  std::string Url() const;
  // The URL with its user information, if any, replaced by "xxxxx".
  std::string Redacted() const;
};

// Whether message (libcurl's, say) quotes the proxy's URL or its user information, and so
// must not be shown.
bool RevealsProxy(std::string_view message, const ProxyUrl& proxy);

// Reads a proxy value; the error names what is wrong, never the value itself.
Result<ProxyUrl> ParseProxy(std::string_view value);

// The proxy for an https request to host:port, or nullopt to go direct.
//  - HTTPS_PROXY names it, or https_proxy when that is unset or empty. A value without a
//    scheme ("host:port") is an http proxy. HTTP_PROXY and http_proxy are for plain-http
//    requests, which are never made (a redirect to one is refused), and are not read.
//  - NO_PROXY (or no_proxy when that is unset or empty) lists, comma-separated, hosts reached
//    directly: "*" for all; "example.com" for it and its subdomains; ".example.com" for the
//    subdomains only; an IP address or CIDR range; each optionally with ":port". An entry
//    that does not parse matches nothing.
//  - localhost and loopback addresses are always reached directly.
// A proxy value that is to be used and does not parse is an error:
// `malformed proxy URL "<value, user information redacted>" in <VARIABLE>: <what is wrong>`.
Result<std::optional<ProxyUrl>> ProxyFor(std::string_view host, int port,
                                         const EnvLookup& env = GetEnv);

}  // namespace platform
