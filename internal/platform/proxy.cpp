#include "platform/proxy.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string firstSet(const EnvLookup& env, const char* upper, const char* low) {
  if (auto v = env(upper); v && !v->empty()) return *v;
  if (auto v = env(low); v) return *v;
  return {};
}

// An IPv4 or IPv6 address as 16 bytes (IPv4 mapped), or nullopt for a name.
struct Ip {
  std::array<unsigned char, 16> bytes{};
  bool v4 = false;
};
std::optional<Ip> parseIp(std::string_view text) {
  std::string s(text);
  if (s.size() > 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  Ip ip;
  in_addr a4;
  if (inet_pton(AF_INET, s.c_str(), &a4) == 1) {
    ip.v4 = true;
    ip.bytes[10] = ip.bytes[11] = 0xff;
    std::memcpy(ip.bytes.data() + 12, &a4, 4);
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

bool isLoopback(const Ip& ip) {
  if (ip.v4) return ip.bytes[12] == 127;
  static const std::array<unsigned char, 16> kOne = {0, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 0, 1};
  return ip.bytes == kOne;
}

bool inRange(const Ip& ip, const Ip& net, int bits) {
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    unsigned mask = bits >= 8 ? 0xff : (0xff << (8 - bits)) & 0xff;
    if ((ip.bytes[i] & mask) != (net.bytes[i] & mask)) return false;
  }
  return true;
}

// Whether one NO_PROXY entry covers host:port.
bool matches(std::string_view entry, const std::string& host, const std::optional<Ip>& ip,
             int port) {
  if (entry == "*") return true;
  if (auto slash = entry.find('/'); slash != std::string_view::npos) {
    auto net = parseIp(entry.substr(0, slash));
    int bits = std::atoi(std::string(entry.substr(slash + 1)).c_str());
    if (!net || !ip) return false;
    return inRange(*ip, *net, net->v4 ? bits + 96 : bits);
  }
  // Split off a port: "host:port" or "[v6]:port"; a bare IPv6 address has no port.
  std::string_view name = entry;
  int want_port = 0;
  std::string_view port_text;
  if (entry.front() == '[') {
    size_t close = entry.find(']');
    if (close == std::string_view::npos) return false;
    name = entry.substr(1, close - 1);
    if (entry.substr(close + 1).starts_with(":")) port_text = entry.substr(close + 2);
  } else if (size_t colon = entry.find(':'); colon != std::string_view::npos &&
                                             entry.find(':', colon + 1) == std::string_view::npos) {
    name = entry.substr(0, colon);
    port_text = entry.substr(colon + 1);
  }
  if (!port_text.empty()) want_port = std::atoi(std::string(port_text).c_str());
  if (want_port != 0 && want_port != port) return false;
  if (auto net = parseIp(name)) return ip && net->bytes == ip->bytes;
  std::string suffix(name);
  if (suffix.starts_with("*.")) suffix.erase(0, 1);
  bool match_host = !suffix.starts_with(".");
  if (match_host) suffix.insert(0, ".");
  return host.ends_with(suffix) || (match_host && host == suffix.substr(1));
}

}  // namespace

std::optional<std::string> GetEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string ProxyFor(std::string_view scheme, std::string_view host_in, int port,
                     const EnvLookup& env) {
  std::string proxy = scheme == "https" ? firstSet(env, "HTTPS_PROXY", "https_proxy")
                                        : firstSet(env, "HTTP_PROXY", "http_proxy");
  proxy = std::string(trim(proxy));
  if (proxy.empty()) return {};

  std::string host = lower(host_in);
  if (host.size() > 1 && host.back() == '.') host.pop_back();
  std::optional<Ip> ip = parseIp(host);
  if (host == "localhost" || (ip && isLoopback(*ip))) return {};

  std::string no_proxy = lower(firstSet(env, "NO_PROXY", "no_proxy"));
  std::string_view rest = no_proxy;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view entry = trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (!entry.empty() && matches(entry, host, ip, port)) return {};
  }
  if (proxy.find("://") == std::string::npos) proxy.insert(0, "http://");
  return proxy;
}

}  // namespace platform
