// The version order on any two texts: a version is read or refused, never half read, and of
// those read the order is one (each equal to itself, a < b exactly when b > a, and a chain
// of three ordered consistently).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "debian/version.hpp"

namespace {

int sign(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Three versions, separated by line feeds.
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view parts[3];
  for (auto& part : parts) {
    size_t nl = in.find('\n');
    part = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  }
  debian::Version v[3];
  for (int i = 0; i < 3; ++i) {
    auto got = debian::ParseVersion(parts[i]);
    if (!got) {
      if (!got.error().message().starts_with("invalid version ")) std::abort();
      return 0;
    }
    v[i] = *got;
  }
  for (const auto& a : v) {
    if (debian::CompareVersions(a, a) != 0) std::abort();
    for (const auto& b : v) {
      if (sign(debian::CompareVersions(a, b)) != -sign(debian::CompareVersions(b, a))) {
        std::abort();
      }
    }
  }
  int ab = sign(debian::CompareVersions(v[0], v[1]));
  int bc = sign(debian::CompareVersions(v[1], v[2]));
  int ac = sign(debian::CompareVersions(v[0], v[2]));
  if (ab <= 0 && bc <= 0 && ac != ((ab | bc) ? -1 : 0)) std::abort();
  if (ab >= 0 && bc >= 0 && ac != ((ab | bc) ? 1 : 0)) std::abort();
  return 0;
}
