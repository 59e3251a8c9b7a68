#include "platform/suggest.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/text.hpp"

namespace platform {
namespace {

// A name as spelling mistakes are judged: letters small, '-' read as '_'.
std::string folded(std::string_view name) {
  std::string out = ToLower(name);
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

// The edit distance of a and b with swaps of two neighbours counted as one edit (optimal
// string alignment), or more than bound when it exceeds bound.
size_t editDistance(std::string_view a, std::string_view b, size_t bound) {
  // Lengths further apart than the bound need more edits than it allows: this also keeps
  // a long name from costing more than a comparison of lengths.
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > bound) {
    return bound + 1;
  }
  // Three rows of the table: two back, the previous one and the current one.
  std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[b.size()];
}

}  // namespace

std::optional<std::string_view> NearestName(std::string_view given,
                                            std::span<const std::string_view> known) {
  const std::string want = folded(given);
  const size_t bound = std::max<size_t>(given.size(), 3) / 3;
  std::optional<std::string_view> best;
  size_t best_distance = bound + 1;
  for (std::string_view name : known) {
    size_t d = editDistance(want, folded(name), bound);
    if (d < best_distance) {
      best = name;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace platform
