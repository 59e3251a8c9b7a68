// os-release, as systemd's os-release(5) writes it.
#include "debian/release.hpp"

#include <algorithm>

#include "platform/text.hpp"

namespace debian {

using platform::Fail;
using platform::IsAlnum;
using platform::kMaxQuotedName;
using platform::Quote;
using platform::Trim;

platform::Result<std::optional<std::string>> OsReleaseValue(std::string_view text,
                                                            std::string_view key,
                                                            const std::string& name) {
  std::optional<std::string> found;
  size_t number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t nl = std::min(text.find('\n', at), text.size());
    std::string_view line = Trim(text.substr(at, nl - at));
    at = nl + 1;
    ++number;
    if (line.empty() || line[0] == '#') continue;
    auto bad = [&]() {
      return Fail(name + ": line " + std::to_string(number) + " is not KEY=VALUE: " + Quote(line));
    };
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) return bad();
    std::string_view k = line.substr(0, eq);
    if (!std::all_of(k.begin(), k.end(), [](char c) { return IsAlnum(c) || c == '_'; })) {
      return bad();
    }
    std::string_view raw = line.substr(eq + 1);
    std::string value;
    if (!raw.empty() && (raw[0] == '"' || raw[0] == '\'')) {
      char quote = raw[0];
      size_t i = 1;
      for (; i < raw.size() && raw[i] != quote; ++i) {
        if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value += raw[i];
      }
      if (i + 1 != raw.size()) return bad();  // unclosed, or text after the closing quote
    } else {
      if (raw.find_first_of(" \t\"'\\`$") != std::string_view::npos) return bad();
      value = raw;
    }
    if (k == key) found = value.empty() ? std::nullopt : std::optional(value);
  }
  return found;
}

platform::Result<std::string> ReadRelease(const RootFs& root) {
  std::string tried;
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto text = root.ReadFile(path, 1u << 20);
    if (!text) return platform::Propagate(text);
    if (!*text) {
      tried += tried.empty() ? "" : " nor ";
      tried += Quote(root.Show(path), kMaxQuotedName);
      continue;
    }
    auto codename = OsReleaseValue(**text, "VERSION_CODENAME", root.Show(path));
    if (!codename) return platform::Propagate(codename);
    if (!*codename) {
      return Fail("no release known: " + Quote(root.Show(path), kMaxQuotedName) +
                  " names no VERSION_CODENAME (name it with --release)");
    }
    return **codename;
  }
  return Fail("no release known: neither " + tried + " is there (name it with --release)");
}

}  // namespace debian
