// The advisory resource: the check operation over the Debian Security Advisory feed.
#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/error.hpp"
#include "platform/io.hpp"
#include "resource/dsa/dsardf.hpp"
#include "resource/dsa/source.hpp"
#include "resource/dsa/trackerfetch.hpp"

namespace dsa {

// What every operation but check and get answers.
extern const platform::Error ErrNotSupported;

// One version of the resource: the day of one or more advisories, YYYY-MM-DD.
struct Version {
  std::string Date;
  // The advisory, for versions of the advisory mode; as the request gave it, since only a
  // get in that mode looks at it.
  requestValue Advisory;
};

// A check request, as Concourse sends it on standard input. Its "source" may be any JSON
// value; it is checked as JSON, and only the members that hold settings are kept.
struct checkInput {
  sourceRequest Source;
  dsa::Version Version;
};

// A get request: the version to fetch, and how.
struct getParams {
  bool skip_download = false;  // only the date is written; the feed is not fetched
  bool details = false;        // each advisory with its CVE ids and fixed versions
  bool lists = false;          // the tracker's lists that the get reads, written whole
  unknownMembers unknown;      // the names of the other members
};

// The names of the settings of "params", as the request reader matches them.
std::span<const std::string_view> getParamNames();

struct getInput {
  sourceRequest Source;
  dsa::Version Version;
  getParams Params;
};

// Reads YYYY-MM-DD exactly (proleptic Gregorian, years 0000 to 9999) as midnight UTC.
platform::Result<std::chrono::sys_days> parseISODate(std::string_view text);

// Fetches and decodes the advisory feed.
platform::Result<rdfData> getRdfData();
// Fetches and decodes the feed at url, in the same way.
platform::Result<rdfData> getRdfDataFrom(const std::string& url);

// How the messages name a feed: the prefix of its advisories' ids ("DSA", "DLA") and what
// it announces. A mirror in url is named as the feed of the settings.
struct feedNames {
  std::string_view prefix, announcements;
};
feedNames namesOf(sourceOptions::Feed feed);
// The format of the line that ends a check or a get whose feed failed: "could not get DSA
// RDF data: %v".
std::string feedFault(sourceOptions::Feed feed);

// Fetches the feed at url and decodes it as it arrives, handing each item to items and
// filling ch, when given, with the channel. Its failures are those of getRdfData, naming
// feed; a failure to read the body wins over one to decode it.
platform::Status streamRdfData(const std::string& url, const itemConsumer& items, channel* ch,
                               sourceOptions::Feed feed = sourceOptions::Feed::kDsa);

// Hands the items of the feed that the settings name (their address, the feed they read) to
// items as they are decoded, keeping nothing itself: streamFeedAt, or a stand-in.
using feedSource =
    std::function<platform::Status(const sourceOptions& options, const itemConsumer& items)>;
platform::Status streamFeedAt(const sourceOptions& options, const itemConsumer& items);

// Gives what a get wants of the tracker's list at an address: fetchTrackerList, or a
// stand-in.
using trackerSource = std::function<platform::Result<trackerList>(const std::string& address,
                                                                  const trackerWants& wants)>;

// The distinct dates of the feed's items, in ascending byte order. Items without a date
// are passed over: they cannot be versions.
std::vector<std::string> collectDates(const rdfData& feed);

// The streams of one invocation.
class Resource {
 public:
  Resource(platform::Reader& in, platform::Writer& out) : in(in), out(out) {}

  // Answers a check request. A bad request or an unobtainable feed ends the process with
  // one fatal line; only a failure to write the answer is returned.
  platform::Status Check();

  // Test seam: Check with the feed's items taken from feed instead of the network (Check
  // is checkItems(streamFeedAt)); tests/support/feeds.hpp makes one of a decoded feed.
  platform::Status checkItems(const feedSource& feed);

  // Answers a get request: writes the version's files into destination and reports the
  // version with its advisories as metadata. A bad request or an unobtainable feed ends
  // the process with one fatal line; failures to write are returned.
  platform::Status In(const std::string& destination);
  // Test seam: In with the feed's items taken from feed and the tracker's list from tracker
  // instead of the network (In is inItems(destination, streamFeedAt, fetchTrackerList)).
  platform::Status inItems(const std::string& destination, const feedSource& feed,
                           const trackerSource& tracker = fetchTrackerList);

  // The request reader (request.cpp): the first JSON value of in as a request.
  platform::Result<checkInput> readCheckInput();
  platform::Result<getInput> readGetInput();
  platform::Status writeCheckOutput(const std::vector<std::string>& dates);

 private:
  platform::Reader& in;
  platform::Writer& out;
};

Resource NewResource(platform::Reader& in, platform::Writer& out);

}  // namespace dsa
