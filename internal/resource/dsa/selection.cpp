#include "resource/dsa/selection.hpp"

#include <algorithm>

#include "platform/json.hpp"

namespace dsa {
namespace {

// YYYY-MM-DD of a day number.
std::string dayText(int day) {
  return dcDate{std::chrono::sys_days(std::chrono::days(day))}.String();
}

}  // namespace

itemNeeds checkSelection::needs() const {
  return {versions_ == sourceOptions::Versions::kAdvisory || filter_.filters(), false, false};
}

size_t checkSelection::versionKey::operator()(size_t i) const {
  const advisoryVersion& v = (*versions)[i];
  return std::hash<std::string_view>()(v.advisory) ^
         (static_cast<size_t>(v.day) * 0x9e3779b97f4a7c15u);
}

bool checkSelection::versionKey::operator()(size_t a, size_t b) const {
  const advisoryVersion &x = (*versions)[a], &y = (*versions)[b];
  return x.day == y.day && x.advisory == y.advisory;
}

void checkSelection::Add(const item& it) {
  size_t place = places_++;
  if (!it.Date) return;
  int day = it.Date->date.time_since_epoch().count();
  auto addDay = [&] {
    if (days_.empty() || days_.back() != day) days_.push_back(day);
  };
  if (versions_ == sourceOptions::Versions::kDay && !filter_.filters()) {
    addDay();
    return;
  }
  advisoryTitle parts = parseTitle(it.Title);
  if (!filter_.counts(parts)) return;
  if (versions_ == sourceOptions::Versions::kDay) {
    addDay();
    return;
  }
  advisories_.push_back({day, place, parts.id ? std::move(parts.id->text) : it.Title});
  // Seen before: this item, later in the feed, was published earlier.
  if (auto [at, added] = seen_.insert(advisories_.size() - 1); !added) {
    advisories_[*at].place = place;
    advisories_.pop_back();
  }
}

platform::Status checkSelection::Bounded() const {
  if (advisories_.size() <= kMaxAdvisoryVersions) return {};
  return platform::Fail("the feed lists more than " + std::to_string(kMaxAdvisoryVersions) +
                        " advisories");
}

void checkSelection::Finish() {
  // Day numbers in ascending order are the texts in ascending byte order, for the four-digit
  // years that parseISODate reads.
  std::sort(days_.begin(), days_.end());
  days_.erase(std::unique(days_.begin(), days_.end()), days_.end());
  dates_.clear();
  dates_.reserve(days_.size());
  for (int day : days_) dates_.push_back(dayText(day));

  decltype(seen_)(0, versionKey{&advisories_}, versionKey{&advisories_}).swap(seen_);
  std::sort(advisories_.begin(), advisories_.end(), versionBefore);
}

platform::Result<std::string> advisoryVersionsJson(const std::vector<advisoryVersion>& versions) {
  // Made version by version, as the JSON writer would make it from the whole list.
  std::string text = "[";
  size_t size = 3;
  for (const advisoryVersion& v : versions) size += v.advisory.size() + 37;
  text.reserve(size);  // the size when nothing needs escaping, as in every real feed
  for (const advisoryVersion& v : versions) {
    auto entry = platform::DumpJsonLine(
        platform::OrderedJson{{"date", dayText(v.day)}, {"advisory", v.advisory}});
    if (!entry) return entry;
    if (text.size() > 1) text += ',';
    text.append(*entry, 0, entry->size() - 1);
  }
  return text + "]\n";
}

std::optional<takenItem> getSelection::Add(item& it) {
  if (!it.Date || it.Date->String() != date_) return std::nullopt;
  advisoryTitle parts = parseTitle(it.Title);
  if (advisory_) {
    // An item whose title has no id is found by its title. So is any other, for a version
    // of a check that could not read an id in that title; a whole title that is an id is
    // that item's own id, so both ways name the same advisory.
    bool named = (parts.id && parts.id->text == *advisory_) || it.Title == *advisory_;
    if (took_ || !named) return std::nullopt;
  }
  held_ = true;
  if (!filter_.counts(parts)) return std::nullopt;
  took_ = true;
  return takenItem{std::move(it.Title), std::move(it.Link), std::move(it.Description),
                   std::move(parts)};
}

}  // namespace dsa
