// The order of advisory versions: oldest first.
#pragma once

#include <string>
#include <string_view>

#include "resource/dsa/title.hpp"

namespace dsa {

// One version of the resource in the advisory mode: an advisory on its day.
struct advisoryVersion {
  std::string date;  // YYYY-MM-DD
  advisoryId id;
};

// Compares two texts of decimal digits by the numbers they write, of any length.
int compareNumbers(std::string_view a, std::string_view b);

// By date, then by the id's number, then by its revision, the numbers compared as numbers
// ("DSA-998-2" before "DSA-1000-1"; no revision before any revision). Ids that write the
// same numbers ("DSA-0998" and "DSA-998", or a DSA and a DLA) go by their bytes, so that
// two versions are equivalent only when date and id text are the same.
bool versionBefore(const advisoryVersion& a, const advisoryVersion& b);

}  // namespace dsa
