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

bool canMatchPackageName(std::string_view pattern) {
  bool star = false;
  size_t length = 0;  // the characters that stand for exactly one
  for (char c : pattern) {
    if (c == '*') {
      star = true;
    } else if (c == '?' || isPackageNameCharacter(c)) {
      ++length;
    } else {
      return false;
    }
  }
  if (!star && length < 2) return false;
  // Not empty now; a name's first character is a letter or a digit.
  return pattern[0] != '+' && pattern[0] != '-' && pattern[0] != '.';
}

bool packageFilter::counts(const advisoryTitle& title) const {
  if (patterns_.empty() || !title.package) return true;
  for (const std::string& pattern : patterns_) {
    if (globMatch(pattern, *title.package)) return true;
  }
  return false;
}

}  // namespace dsa
