// Debian package versions, [epoch:]upstream[-revision], and the order dpkg gives them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace debian {

// A version split into its parts. A version without a revision has an empty one, which
// orders as dpkg orders it: before any other ("1.0" < "1.0-0" is false, they are equal).
struct Version {
  uint32_t epoch = 0;
  std::string upstream, revision;
};

// Reads a version as the package database and the tracker write it: blanks around it are
// passed over; the epoch is decimal digits that fit 31 bits, the upstream version starts
// with a digit and holds letters, digits and ".+~-:", the revision letters, digits and
// ".+~". Anything else (an empty part, a blank inside, any other byte) is refused: a
// version read wrongly could order a vulnerable package after its fix.
platform::Result<Version> ParseVersion(std::string_view text);

// Below zero, zero or above zero as a is older than, the same as or newer than b.
int CompareVersions(const Version& a, const Version& b);

}  // namespace debian
