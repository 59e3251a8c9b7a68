// The package filter: which advisories count for a source that names its packages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "resource/dsa/title.hpp"

namespace dsa {

// Shell-style matching of name against pattern: "*" matches any run of characters, "?" any
// one character, every other character itself (case matters; "/" and a leading "." are
// not special).
bool globMatch(std::string_view pattern, std::string_view name);

// Whether pattern matches at least one source package name (two characters at least, the
// first a lower-case letter or digit, the rest lower-case letters, digits, "+", "-" and
// "."). A pattern that matches none would filter out every advisory with a package, in
// silence.
bool canMatchPackageName(std::string_view pattern);

class packageFilter {
 public:
  // No patterns: every advisory counts.
  explicit packageFilter(std::vector<std::string> patterns = {}) : patterns_(std::move(patterns)) {}

  bool filters() const { return !patterns_.empty(); }

  // Whether an advisory with this title counts: when there is no filter, when its package
  // matches one of the patterns, and when the title names no package at all, since a missed
  // security advisory is worse than an extra build.
  bool counts(const advisoryTitle& title) const;

 private:
  std::vector<std::string> patterns_;
};

}  // namespace dsa
