#include "resource/dsa/selection.hpp"

#include <algorithm>

#include "platform/json.hpp"

namespace dsa {

itemNeeds checkSelection::needs() const {
  return {versions_ == sourceOptions::Versions::kAdvisory || filter_.filters(), false, false};
}

void checkSelection::Add(const item& it) {
  if (!it.Date) return;
  if (versions_ == sourceOptions::Versions::kDay && !filter_.filters()) {
    date_set_.insert(it.Date->String());
    return;
  }
  advisoryTitle parts = parseTitle(it.Title);
  if (!filter_.counts(parts)) return;
  if (versions_ == sourceOptions::Versions::kDay) {
    date_set_.insert(it.Date->String());
  } else if (parts.id) {
    advisories_.push_back({it.Date->String(), std::move(*parts.id)});
  }
}

void checkSelection::Finish() {
  dates_.assign(date_set_.begin(), date_set_.end());
  std::sort(dates_.begin(), dates_.end());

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

void getSelection::Add(const item& it) {
  if (!it.Date || it.Date->String() != date_) return;
  advisoryTitle parts = parseTitle(it.Title);
  if (advisory_ && (!taken_.empty() || !parts.id || parts.id->text != *advisory_)) return;
  if (!filter_.counts(parts)) return;
  taken_.push_back({it.Title, it.Link, it.Description, std::move(parts)});
}

}  // namespace dsa
