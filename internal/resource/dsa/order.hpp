// The order of advisory versions: oldest first.
#pragma once

#include <cstddef>
#include <string>

namespace dsa {

// One version of the resource in the advisory mode: an advisory on its day.
struct advisoryVersion {
  int day;  // days since 1970-01-01
  // The place in the feed of the item that the version was published with: 0 for the
  // first item, the newest.
  size_t place;
  // The advisory's id; for an item whose title has none, the whole title.
  std::string advisory;
};

// By day, then by order of publication within the day: the feed lists the newest first, so
// a later place was published earlier. A new advisory of the last day thus comes last.
bool versionBefore(const advisoryVersion& a, const advisoryVersion& b);

}  // namespace dsa
