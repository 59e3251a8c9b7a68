// Debian's version order (Policy 5.6.12): the epoch by value, then the upstream version
// and the revision each compared as alternating runs of non-digits and digits.
#include "debian/version.hpp"

#include "platform/text.hpp"

namespace debian {

using platform::Fail;
using platform::IsAlnum;
using platform::IsDigit;
using platform::IsLetter;
using platform::Quote;

namespace {

// The weight of one character of a non-digit run: "~" before the end of the run (and
// before everything), the end before letters, letters before every other character.
int weight(std::string_view s, size_t at) {
  if (at >= s.size() || IsDigit(s[at])) return 0;
  char c = s[at];
  if (c == '~') return -1;
  if (IsLetter(c)) return static_cast<unsigned char>(c);
  return static_cast<unsigned char>(c) + 256;
}

int compareParts(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    while ((i < a.size() && !IsDigit(a[i])) || (j < b.size() && !IsDigit(b[j]))) {
      int wa = weight(a, i), wb = weight(b, j);
      if (wa != wb) return wa - wb;
      // A side at its digits (or end) stays put: its weight, 0, matched the other's.
      if (i < a.size() && !IsDigit(a[i])) ++i;
      if (j < b.size() && !IsDigit(b[j])) ++j;
    }
    // Digits by value: leading zeros mean nothing, then the longer run is the larger,
    // then the first digit that differs.
    while (i < a.size() && a[i] == '0') ++i;
    while (j < b.size() && b[j] == '0') ++j;
    size_t ei = i, ej = j;
    while (ei < a.size() && IsDigit(a[ei])) ++ei;
    while (ej < b.size() && IsDigit(b[ej])) ++ej;
    if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
    int diff = a.substr(i, ei - i).compare(b.substr(j, ej - j));
    if (diff != 0) return diff < 0 ? -1 : 1;
    i = ei;
    j = ej;
  }
  return 0;
}

bool allOf(std::string_view s, std::string_view extra) {
  for (char c : s) {
    if (!IsAlnum(c) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

platform::Result<Version> ParseVersion(std::string_view text) {
  std::string_view s = platform::Trim(text);
  auto bad = [&](std::string_view why) {
    return Fail("invalid version " + Quote(text) + ": " + std::string(why));
  };
  if (s.empty()) return bad("it is empty");
  Version v;
  size_t colon = s.find(':');
  if (colon != std::string_view::npos) {
    std::string_view epoch = s.substr(0, colon);
    if (epoch.empty() || epoch.size() > 10 ||

        epoch.find_first_not_of("0123456789") != std::string_view::npos) {
      return bad("the epoch is not a number");
    }
    uint64_t value = 0;
    for (char c : epoch) value = value * 10 + (c - '0');
    if (value > INT32_MAX) return bad("the epoch is too big");
    v.epoch = static_cast<uint32_t>(value);
    s.remove_prefix(colon + 1);
  }
  size_t hyphen = s.rfind('-');
  if (hyphen != std::string_view::npos) {
    v.revision = s.substr(hyphen + 1);
    if (v.revision.empty()) return bad("the revision is empty");
    if (!allOf(v.revision, ".+~")) return bad("the revision has an invalid character");
    s = s.substr(0, hyphen);
  }
  if (s.empty()) return bad("the upstream version is empty");
  if (!IsDigit(s[0])) return bad("the upstream version does not start with a digit");
  if (!allOf(s, ".+~-:")) return bad("the upstream version has an invalid character");
  v.upstream = s;
  return v;
}

int CompareVersions(const Version& a, const Version& b) {
  if (a.epoch != b.epoch) return a.epoch < b.epoch ? -1 : 1;
  if (int c = compareParts(a.upstream, b.upstream)) return c;
  return compareParts(a.revision, b.revision);
}

}  // namespace debian
