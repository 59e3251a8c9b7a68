// parseISODate against a plain oracle, and the round trip through String.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "resource/dsa/dsa.hpp"

namespace {

bool oracle(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  int days = kDays[m - 1] + (m == 2 && leap ? 1 : 0);
  return d >= 1 && d <= days;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto got = dsa::parseISODate(text);
  if (got.has_value() != oracle(text)) std::abort();
  if (got) {
    if (dsa::dcDate{*got}.String() != text) std::abort();
  } else {
    const std::string& msg = got.error().message();
    if (msg.rfind("could not parse date: parsing time \"", 0) != 0) std::abort();
    if (msg.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
