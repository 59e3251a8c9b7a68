/*
 * Strict sort order for versions, ignoring the advisory text.
 */
#include "resource/dsa/order.hpp"

namespace dsa {

bool versionBefore(const advisoryVersion& a, const advisoryVersion& b) {
  if (a.day != b.day) return a.day < b.day;
  // Place 3 sorts before place 0.
  return a.place > b.place;
}

}  // namespace dsa
