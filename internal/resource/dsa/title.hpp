// What an advisory's title tells: its id and the source package it fixes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dsa {

// An advisory id, "DSA-5678-1": a prefix, the number and, on newer advisories, the revision.
struct advisoryId {
  std::string text;  // the whole id as written, e.g. "DSA-5678-1" or "DSA-3804"
};

// The parts of a title "<id> <package> ...": the first word when it is an id (DSA-N,
// DSA-N-R, DLA-N or DLA-N-R, N and R decimal digits), and the second word when it is a
// source package name (a lower-case letter or digit, then lower-case letters, digits, "+",
// "-" and "."; two characters at least). Words are separated by blanks (spaces, tabs, line
// ends). A title without them is an odd title: the parts it lacks are absent, and that is
// never an error.
struct advisoryTitle {
  std::optional<advisoryId> id;
  std::optional<std::string> package;  // only with an id
};

advisoryTitle parseTitle(std::string_view title);

// id when it has one of the forms above as a whole.
std::optional<advisoryId> parseAdvisoryId(std::string_view id);

// Whether c may stand in a source package name: a lower-case letter, a digit, "+", "-" or
// ".". A name starts with a letter or digit.
bool isPackageNameCharacter(char c);

}  // namespace dsa
