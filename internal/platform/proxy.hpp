// Choosing a proxy for a request from the environment, as HTTP clients conventionally do.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Looks up an environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
std::optional<std::string> GetEnv(const char* name);

// The proxy URL for a request to scheme://host:port, or "" to go direct.
//  - https uses HTTPS_PROXY, or https_proxy when that is unset or empty; http uses
//    HTTP_PROXY or http_proxy in the same way. A value without a scheme ("host:port") is an
//    http proxy.
//  - NO_PROXY (or no_proxy when that is unset or empty) lists, comma-separated, hosts reached
//    directly: "*" for all; "example.com" for it and its subdomains; ".example.com" for the
//    subdomains only; an IP address or CIDR range; each optionally with ":port".
//  - localhost and loopback addresses are always reached directly.
std::string ProxyFor(std::string_view scheme, std::string_view host, int port,
                     const EnvLookup& env = GetEnv);

}  // namespace platform
