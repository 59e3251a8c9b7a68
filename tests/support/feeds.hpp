// Feeds for the tests of the operations: advisories made by hand, and stand-ins for the
// fetched feed for the test seams Resource::checkItems and Resource::inItems.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "resource/dsa/dsa.hpp"

namespace dsa {

// An advisory as the feed carries it, dated unless date is "" (which must otherwise be a
// valid YYYY-MM-DD).
inline item Advisory(std::string title, std::string_view date, std::string link,
                     std::string description) {
  item it;
  it.Title = std::move(title);
  it.Link = std::move(link);
  it.Description = std::move(description);
  if (!date.empty()) it.Date = dcDate{*parseISODate(date)};
  return it;
}

// Gives the decoded feed at an address of the settings.
using feedGetter = std::function<platform::Result<rdfData>(const std::string& address)>;

// The items of the feeds that getFeed gives, handed on one by one as the decoder hands on
// those of a fetched feed; a failure of getFeed is the source's failure.
inline feedSource FeedFrom(feedGetter getFeed) {
  return [getFeed = std::move(getFeed)](const sourceOptions& options,
                                        const itemConsumer& items) -> platform::Status {
    auto feed = getFeed(options.address);
    if (!feed) return platform::Propagate(feed);
    for (item& it : feed->Items) {
      if (auto ok = items.add(it); !ok) return ok;
    }
    return {};
  };
}

// The items of the feed that getFeed gives, whatever the address.
inline feedSource FeedFrom(std::function<platform::Result<rdfData>()> getFeed) {
  return FeedFrom(
      feedGetter([getFeed = std::move(getFeed)](const std::string&) { return getFeed(); }));
}

}  // namespace dsa
