/*
 * Decides from environment variables whether a connection to host:port goes through a proxy, and
 * reads that proxy's URL. ProxyFor drives it: a blank proxy setting, a loopback host or a matching
 * NO_PROXY entry gives an empty optional, meaning go direct, and what remains reaches ParseProxy.
 * Addresses are held as 16 bytes, IPv4 mapped into IPv6, so one comparison serves both families.
 * Url gives the user information in clear, while Redacted masks it and RevealsProxy finds it in a
 * message.
 */
#include "platform/http/proxy.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "platform/http/url.hpp"
#include "platform/text.hpp"

namespace platform {
namespace {

struct Setting {
  const char* name = nullptr;  // the variable the value came from
  std::string value;
};

// The upper-case variable wins unless it is unset or empty; the lower-case one is then taken even
// if empty. name stays null when neither is set.
Setting firstSet(const EnvLookup& env, const char* upper, const char* low) {
  if (auto v = env(upper); v && !v->empty()) return {upper, *v};
  if (auto v = env(low); v) return {low, *v};
  return {};
}

// A decimal number of at most max, digits only; nullopt for anything else.
std::optional<long> number(std::string_view text, long max) {
  // Six digits at most keep v below 1,000,000, so it cannot overflow a long. Leading zeros count
  // towards the six: "000080" is 80, "0000080" is refused.
  if (text.empty() || text.size() > 6) return std::nullopt;
  long v = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > max) return std::nullopt;
  return v;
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

// Whether one NO_PROXY entry covers host:port. An entry that does not parse covers nothing.
bool matches(std::string_view entry, const std::string& host, const std::optional<Ip>& ip,
             int port) {
  if (entry == "*") return true;
  if (auto slash = entry.find('/'); slash != std::string_view::npos) {
    auto net = parseIp(entry.substr(0, slash));
    if (!net || !ip || net->v4 != ip->v4) return false;
    auto bits = number(entry.substr(slash + 1), net->v4 ? 32 : 128);
    if (!bits) return false;
    // An IPv4 prefix is counted from the start of the mapped form, whose first 96 bits are the
    // same for every IPv4 address.
    return inRange(*ip, *net, static_cast<int>(net->v4 ? *bits + 96 : *bits));
  }
  // Split off a port: "host:port" or "[v6]:port"; a bare IPv6 address has no port.
  std::string_view name = entry;
  std::optional<std::string_view> port_text;
  if (entry.front() == '[') {
    size_t close = entry.find(']');
    if (close == std::string_view::npos) return false;
    name = entry.substr(1, close - 1);
    std::string_view after = entry.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(":")) return false;
      port_text = after.substr(1);
    }
  } else if (size_t colon = entry.find(':'); colon != std::string_view::npos &&
                                             entry.find(':', colon + 1) == std::string_view::npos) {
    name = entry.substr(0, colon);
    port_text = entry.substr(colon + 1);
  }
  if (port_text) {
    auto want = number(*port_text, 65535);
    if (!want || *want == 0) return false;
    if (*want != port) return false;
  }
  if (name.empty()) return false;
  // An address entry is settled here and never tried as a name suffix, so it does not cover a host
  // given by name.
  if (auto net = parseIp(name)) return ip && net->bytes == ip->bytes;
  std::string suffix(name);
  if (suffix.starts_with("*.")) suffix.erase(0, 1);
  // "example.com" covers itself and its subdomains; ".example.com" and "*.example.com" cover the
  // subdomains alone. The dot put in front keeps "badexample.com" from matching "example.com".
  bool match_host = !suffix.starts_with(".");
  if (match_host) suffix = "." + suffix;
  return host.ends_with(suffix) || (match_host && host == std::string_view(suffix).substr(1));
}

// RFC 3986 userinfo: unreserved, percent-encoded and sub-delimiter characters, and ":".
Status checkUserInfo(std::string_view userinfo) {
  for (size_t i = 0; i < userinfo.size(); ++i) {
    char c = userinfo[i];
    if (c == '%') {
      // Both hex digits must lie inside the text: "%4" at the end fails, "%41" passes.
      if (i + 2 >= userinfo.size() || !IsHexDigit(userinfo[i + 1]) ||
          !IsHexDigit(userinfo[i + 2])) {
        return Fail("malformed percent-encoding in the user information");
      }
      i += 2;
      continue;
    }
    if (IsAlnum(c) || std::string_view("-._~!$&'()*+,;=:").find(c) != std::string_view::npos) {
      continue;
    }
    return Fail(
        "the user information holds a character that must be percent-encoded (\"/\", \"@\", "
        "\"#\", \"?\", a blank, ...)");
  }
  return {};
}

}  // namespace

std::string ProxyUrl::Url() const {
  return scheme + "://" + (userinfo.empty() ? "" : userinfo + "@") + host +
         (port.empty() ? "" : ":" + port);
}

std::string ProxyUrl::Redacted() const {
  return scheme + "://" + (userinfo.empty() ? "" : "xxxxx@") + host +
         (port.empty() ? "" : ":" + port);
}

bool RevealsProxy(std::string_view message, const ProxyUrl& proxy) {
  // The second search catches a message that quotes the credentials without the rest of the URL.
  return message.find(proxy.Url()) != std::string_view::npos ||
         (!proxy.userinfo.empty() && message.find(proxy.userinfo + "@") != std::string_view::npos);
}

Result<ProxyUrl> ParseProxy(std::string_view value) {
  ProxyUrl p;
  std::string_view rest = value;
  if (size_t after = SchemeEnd(rest); after != std::string_view::npos) {
    std::string_view written = rest.substr(0, after - 3);
    p.scheme = ToLower(written);
    rest.remove_prefix(after);
    static constexpr std::string_view kSchemes[] = {"http",    "https",  "socks4",
                                                    "socks4a", "socks5", "socks5h"};
    bool known = false;
    for (std::string_view s : kSchemes) known = known || p.scheme == s;
    if (!known) return Fail("unsupported proxy scheme " + Quote(written, 16));
  } else {
    p.scheme = "http";
  }
  // No "@" may follow the user information, so the last one ends it.
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) {
    // This runs before the path check below, so an unescaped "/" in a password is reported as a
    // user information error, not as a path.
    if (auto ok = checkUserInfo(rest.substr(0, at)); !ok) return Propagate(ok);
    p.userinfo = std::string(rest.substr(0, at));
    rest.remove_prefix(at + 1);
  }
  if (rest.ends_with("/")) rest.remove_suffix(1);
  if (rest.find_first_of("/?#") != std::string_view::npos) {
    return Fail("a proxy URL has no path, query or fragment");
  }
  std::string_view port;
  if (rest.starts_with("[")) {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return Fail("an IPv6 address without its closing \"]\"");
    in6_addr a6;
    if (inet_pton(AF_INET6, std::string(rest.substr(1, close - 1)).c_str(), &a6) != 1) {
      return Fail("malformed IPv6 address");
    }
    // The brackets stay in host, so Url can append ":port" without ambiguity.
    p.host = std::string(rest.substr(0, close + 1));
    rest.remove_prefix(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(":")) return Fail("malformed text after the IPv6 address");
      port = rest.substr(1);
      if (port.empty()) return Fail("malformed port: want a number from 1 to 65535");
    }
  } else {
    // An IPv6 address without brackets is refused one way or another: "fe80::1" splits into the
    // host "fe80" and the port ":1", which is no number.
    size_t colon = rest.find(':');
    std::string_view name = rest.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = rest.substr(colon + 1);
      if (port.empty()) return Fail("malformed port: want a number from 1 to 65535");
    }
    if (name.empty()) return Fail("no host");
    for (char c : name) {
      if (!IsAlnum(c) && c != '-' && c != '.' && c != '_') return Fail("malformed host name");
    }
    p.host = std::string(name);
  }
  if (!port.empty()) {
    auto n = number(port, 65535);
    if (!n || *n == 0) return Fail("malformed port: want a number from 1 to 65535");
    // Written back from the number, so "0080" becomes "80". An absent port stays empty, and Url
    // then leaves it out.
    p.port = std::to_string(*n);
  }
  return p;
}

Result<std::optional<ProxyUrl>> ProxyFor(std::string_view host_in, int port, const EnvLookup& env) {
  Setting proxy = firstSet(env, "HTTPS_PROXY", "https_proxy");
  // value is a view into proxy.value, so proxy must live until the parse below is done.
  std::string_view value = Trim(proxy.value);
  if (value.empty()) return std::optional<ProxyUrl>();

  std::string host = ToLower(host_in);
  // A fully qualified "example.com." must match the entry "example.com"; a lone "." is left alone.
  if (host.size() > 1 && host.back() == '.') host.pop_back();
  std::optional<Ip> ip = parseIp(host);
  if (host == "localhost" || (ip && isLoopback(*ip))) return std::optional<ProxyUrl>();

  std::string no_proxy = ToLower(firstSet(env, "NO_PROXY", "no_proxy").value);
  std::string_view rest = no_proxy;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view entry = Trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (!entry.empty() && matches(entry, host, ip, port)) return std::optional<ProxyUrl>();
  }
  // Parsed only after the exemptions, so a malformed proxy URL does not fail a host that goes
  // direct anyway.
  auto parsed = ParseProxy(value);
  if (!parsed) {
    return Fail(
        "malformed proxy URL " + Quote(RedactUserInfo(value), 256) + " in " + proxy.name + ": %w",
        parsed.error());
  }
  return std::optional<ProxyUrl>(std::move(*parsed));
}

}  // namespace platform
