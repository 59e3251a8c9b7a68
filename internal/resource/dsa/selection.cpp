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
  std::vector<advisoryVersion> sorted;
  for (size_t i : order) {
    advisoryVersion& v = advisories_[i];
    // Each (date, id) once: equal ones are neighbours now.
    if (!sorted.empty() && sorted.back().date == v.date && sorted.back().id.text == v.id.text) {
      continue;
    }
    sorted.push_back(std::move(v));
  }
  advisories_ = std::move(sorted);
}

platform::Result<std::string> advisoryVersionsJson(const std::vector<advisoryVersion>& versions) {
  platform::OrderedJson output = platform::OrderedJson::array();
  for (const advisoryVersion& v : versions) {
    output.push_back({{"date", v.date}, {"advisory", v.id.text}});
  }
  return platform::DumpJsonLine(output);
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
