#include "resource/dsa/filter.hpp"

namespace dsa {

bool globMatch(std::string_view pattern, std::string_view name) {
  // Iterative, with one back-tracking point: the last "*" seen. Linear in practice and
  // never worse than pattern size times name size.
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool packageFilter::counts(const advisoryTitle& title) const {
  if (patterns_.empty() || !title.package) return true;
  for (const std::string& pattern : patterns_) {
    if (globMatch(pattern, *title.package)) return true;
  }
  return false;
}

}  // namespace dsa
