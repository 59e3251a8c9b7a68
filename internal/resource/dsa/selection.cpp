#include "resource/dsa/selection.hpp"

#include <algorithm>

#include "platform/json.hpp"

namespace dsa {

itemNeeds checkSelection::needs() const {
  return {versions_ == sourceOptions::Versions::kAdvisory || filter_.filters(), false, false};
}

void checkSelection::Add(const item& it) {
  if (!it.Date) return;
  auto addDay = [&] {
    int day = it.Date->date.time_since_epoch().count();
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
  } else if (parts.id) {
    advisories_.push_back({it.Date->String(), std::move(*parts.id)});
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
  for (int day : days_) {
    dates_.push_back(dcDate{std::chrono::sys_days(std::chrono::days(day))}.String());
  }

  // Sorting the places, not the versions: a version is four texts, costly to move about.
  std::vector<size_t> order(advisories_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return versionBefore(advisories_[a], advisories_[b]); });
  // The versions put in that order where they are, by following the cycles of the
  // permutation: moves only, and no second list.
  const size_t done = order.size();
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == done) continue;
    advisoryVersion held = std::move(advisories_[i]);
    for (size_t j = i;;) {
      size_t from = order[j];
      order[j] = done;
      if (from == i) {
        advisories_[j] = std::move(held);
        break;
      }
      advisories_[j] = std::move(advisories_[from]);
      j = from;
    }
  }
  // Each (date, id) once: equal ones are neighbours now.
  advisories_.erase(std::unique(advisories_.begin(), advisories_.end(),
                                [](const advisoryVersion& a, const advisoryVersion& b) {
                                  return a.date == b.date && a.id.text == b.id.text;
                                }),
                    advisories_.end());
}

platform::Result<std::string> advisoryVersionsJson(const std::vector<advisoryVersion>& versions) {
  // Made version by version, as the JSON writer would make it from the whole list.
  std::string text = "[";
  size_t size = 3;
  for (const advisoryVersion& v : versions) size += v.date.size() + v.id.text.size() + 27;
  text.reserve(size);  // the size when nothing needs escaping, as in every real feed
  for (const advisoryVersion& v : versions) {
    auto entry =
        platform::DumpJsonLine(platform::OrderedJson{{"date", v.date}, {"advisory", v.id.text}});
    if (!entry) return entry;
    if (text.size() > 1) text += ',';
    text.append(*entry, 0, entry->size() - 1);
  }
  return text + "]\n";
}

std::optional<takenItem> getSelection::Add(item& it) {
  if (!it.Date || it.Date->String() != date_) return std::nullopt;
  advisoryTitle parts = parseTitle(it.Title);
  if (advisory_ && (took_ || !parts.id || parts.id->text != *advisory_)) return std::nullopt;
  if (!filter_.counts(parts)) return std::nullopt;
  took_ = true;
  return takenItem{std::move(it.Title), std::move(it.Link), std::move(it.Description),
                   std::move(parts)};
}

}  // namespace dsa
