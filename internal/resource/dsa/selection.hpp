// What the check and the get take from the feed, as consumers of its items: each is fed the
// items one at a time, in feed order, and says which texts of an item it reads, so that a
// decoder need not keep the others.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/error.hpp"
#include "resource/dsa/dsardf.hpp"
#include "resource/dsa/filter.hpp"
#include "resource/dsa/order.hpp"
#include "resource/dsa/source.hpp"
#include "resource/dsa/title.hpp"

namespace dsa {

// The most advisory versions a check keeps: far more than any feed lists, and few enough to
// sort and write within the memory a check may take.
inline constexpr size_t kMaxAdvisoryVersions = 500000;

// The versions a check reports: the distinct days of the items that count, or in the
// advisory mode each (day, advisory) once, the advisory being the item's id or, for a title
// without one, the whole title (so that no advisory is lost to a title it cannot read).
// Items without a date are passed over.
class checkSelection {
 public:
  checkSelection(sourceOptions::Versions versions, packageFilter filter)
      : versions_(versions),
        filter_(std::move(filter)),
        seen_(0, versionKey{&advisories_}, versionKey{&advisories_}) {}
  // The set of versions seen refers to the list of versions.
  checkSelection(const checkSelection&) = delete;
  checkSelection& operator=(const checkSelection&) = delete;

  // The title only where the mode or the filter look at it.
  itemNeeds needs() const;
  void Add(const item& it);
  // Sorts what was added, oldest first; call once, after the last Add.
  void Finish();

  // Day mode: the days in ascending byte order.
  const std::vector<std::string>& dates() const { return dates_; }
  // Advisory mode: the versions in the order of versionBefore. Of the items of one version,
  // the one published first (the last in the feed) gives its place, so that the same
  // advisory listed again never moves an earlier version past a later one.
  const std::vector<advisoryVersion>& advisories() const { return advisories_; }
  // Fails once more than kMaxAdvisoryVersions versions of the advisory mode are kept.
  platform::Status Bounded() const;

 private:
  // Hashes and compares the versions at two indexes of the list by day and advisory.
  struct versionKey {
    const std::vector<advisoryVersion>* versions;
    size_t operator()(size_t i) const;
    bool operator()(size_t a, size_t b) const;
  };

  sourceOptions::Versions versions_;
  packageFilter filter_;
  // The days, as day numbers: four bytes an item at most (a feed lists the items of one
  // day together, and those are kept once).
  std::vector<int> days_;
  std::vector<std::string> dates_;
  size_t places_ = 0;  // the items added so far
  std::vector<advisoryVersion> advisories_;
  // The indexes of advisories_, each version once.
  std::unordered_set<size_t, versionKey, versionKey> seen_;
};

// The check response of the advisory mode: [{"date":"…","advisory":"…"},…] and a line feed.
platform::Result<std::string> advisoryVersionsJson(const std::vector<advisoryVersion>& versions);

// An advisory that a get writes, with the parts of its title.
struct takenItem {
  std::string title, link, description;
  advisoryTitle parts;
};

// The advisories a get writes: those of the version's day that count, in feed order; in
// the advisory mode only the first item of that day whose id, or else whose whole title, is
// the version's advisory.
class getSelection {
 public:
  // advisory: the version's advisory id in the advisory mode, nothing in the day mode.
  getSelection(std::string date, std::optional<std::string> advisory, packageFilter filter)
      : date_(std::move(date)), advisory_(std::move(advisory)), filter_(std::move(filter)) {}

  itemNeeds needs() const { return {true, true, true}; }
  // The item, its texts moved out of it, when the get writes it; nothing otherwise.
  std::optional<takenItem> Add(item& it);

  // Whether the feed holds the version: an item of its day (in the day mode), of its day
  // and advisory (in the advisory mode), whether or not it counts. The feed holds about
  // thirty advisories, so a version that an earlier check found can leave it.
  bool held() const { return held_; }

 private:
  std::string date_;
  std::optional<std::string> advisory_;
  packageFilter filter_;
  bool took_ = false;
  bool held_ = false;
};

}  // namespace dsa
