#include "resource/dsa/order.hpp"

namespace dsa {

int compareNumbers(std::string_view a, std::string_view b) {
  auto significant = [](std::string_view s) {
    size_t zeros = s.find_first_not_of('0');
    return zeros == std::string_view::npos ? std::string_view() : s.substr(zeros);
  };
  a = significant(a);
  b = significant(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool versionBefore(const advisoryVersion& a, const advisoryVersion& b) {
  if (int c = a.date.compare(b.date); c != 0) return c < 0;
  if (int c = compareNumbers(a.id.number, b.id.number); c != 0) return c < 0;
  // An id without a revision comes before one with revision 0.
  if (a.id.revision.empty() != b.id.revision.empty()) return a.id.revision.empty();
  if (int c = compareNumbers(a.id.revision, b.id.revision); c != 0) return c < 0;
  return a.id.text < b.id.text;
}

}  // namespace dsa
