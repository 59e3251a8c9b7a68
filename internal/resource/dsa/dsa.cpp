/*
 * Serves the check step of a Concourse resource over Debian's advisory feeds, and holds the strict
 * date parser that the step uses. Check hands streamFeedAt to checkItems, which reads the request,
 * streams the feed through a selection and writes the versions found as JSON. Items pass one at a
 * time from the decoder to a consumer callback, so a check need not hold the whole feed, whereas
 * getRdfData gathers it into one rdfData. Bad input or a failed feed ends in Fatal, while a failed
 * write comes back as a Status.
 */
#include "resource/dsa/dsa.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "platform/http/https.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "resource/dsa/selection.hpp"

namespace dsa {

using platform::Error;
using platform::Fail;
using platform::IsDigit;
using platform::Json;
using platform::Quote;
using platform::Result;
using platform::Status;

const Error ErrNotSupported("unsupported operation");

namespace {

// The error of the date reader, quoting the refused text.
platform::Unexpected<platform::Error> dateFault(std::string_view text, std::string_view fault) {
  return Fail("could not parse date: %w",
              Error("parsing time " + Quote(text) + ": " + std::string(fault)));
}

}  // namespace

// Reads exactly YYYY-MM-DD, left to right, with at marking the first character not yet consumed.
// The first fault met is the one reported, so "2024-13" fails on its month and not on the missing
// hyphen.
Result<std::chrono::sys_days> parseISODate(std::string_view text) {
  using namespace std::chrono;
  size_t at = 0;
  auto rest = [&] { return Quote(text.substr(at)); };
  // Reads n digits at the current place, or fails naming the element that was expected.
  auto number = [&](size_t n, std::string_view what) -> Result<unsigned> {
    unsigned v = 0;
    for (size_t i = 0; i < n; ++i) {
      if (at + i >= text.size() || !IsDigit(text[at + i])) {
        return dateFault(text, "cannot parse " + rest() + " as " + std::string(what));
      }
      v = v * 10 + static_cast<unsigned>(text[at + i] - '0');
    }
    // Moves on only once all n digits are read, so an error quotes the element from its start:
    // "2024-1-05" is refused quoting "1-05".
    at += n;
    return v;
  };
  auto hyphen = [&]() -> Status {
    if (at >= text.size() || text[at] != '-') {
      return dateFault(text, "cannot parse " + rest() + " as \"-\"");
    }
    ++at;
    return {};
  };

  auto y = number(4, "year (four digits)");
  if (!y) return platform::Propagate(y);
  if (auto h = hyphen(); !h) return platform::Propagate(h);
  auto m = number(2, "month (two digits)");
  if (!m) return platform::Propagate(m);
  if (*m < 1 || *m > 12) return dateFault(text, "month out of range");
  if (auto h = hyphen(); !h) return platform::Propagate(h);
  auto d = number(2, "day (two digits)");
  if (!d) return platform::Propagate(d);
  if (*d < 1 || *d > 31) return dateFault(text, "day out of range");
  if (at != text.size()) return dateFault(text, "extra text: " + rest());

  year_month_day ymd{year(static_cast<int>(*y)), month(*m), day(*d)};
  // The range test above lets through days that the month lacks; 2023-02-30 is caught only here,
  // since sys_days would otherwise turn it into a day in March.
  if (!ymd.ok()) return dateFault(text, "day out of range");
  return sys_days(ymd);
}

feedNames namesOf(sourceOptions::Feed feed) {
  if (feed == sourceOptions::Feed::kDla) return {"DLA", "Debian LTS Security Announcement"};
  return {"DSA", "Debian Security Announcement"};
}

// The "%v" stays in the returned text as a format for Fatal, which gets the error as its argument.
std::string feedFault(sourceOptions::Feed feed) {
  return "could not get " + std::string(namesOf(feed).prefix) + " RDF data: %v";
}

Status streamRdfData(const std::string& url, const itemConsumer& items, channel* ch,
                     sourceOptions::Feed feed) {
  platform::FetchSettings settings;
  settings.user_agent = "kestrel/" KESTREL_VERSION;
  // Stays empty when the body callback never runs, which tells "nothing decoded" from a decoding
  // result.
  std::optional<Status> decoded;
  auto fetched = platform::Get(
      url, settings, [&](platform::Reader& body) { decoded = decodeRdf(body, items, ch); });
  // Tested before decoded, so when the transfer and the decoding both fail, the transfer's error
  // is the one reported.
  if (!fetched) {
    if (fetched.error().stage == platform::FetchError::kRequest) {
      return Fail("could not fetch " + std::string(namesOf(feed).announcements) + " RDF: %w",
                  fetched.error().error);
    }
    return Fail("could not read RDF data from response: %w", fetched.error().error);
  }
  if (decoded && !*decoded) return Fail("could not parse RDF data: %w", decoded->error());
  return {};
}

Result<rdfData> getRdfData() { return getRdfDataFrom(kDsaFeedUrl); }

Result<rdfData> getRdfDataFrom(const std::string& url) {
  rdfData feed;
  itemConsumer all{{true, true, true}, [&](item& it) -> Status {
                     // Moves the item out, so the decoder must not count on its contents after the
                     // call.
                     feed.Items.push_back(std::move(it));
                     return {};
                   }};
  if (auto ok = streamRdfData(url, all, &feed.Channel); !ok) {
    return platform::Propagate(ok);
  }
  return feed;
}

Status streamFeedAt(const sourceOptions& options, const itemConsumer& items) {
  return streamRdfData(options.address, items, nullptr, options.feed);
}

std::vector<std::string> collectDates(const rdfData& feed) {
  std::unordered_set<std::string> dateMap;
  for (const item& it : feed.Items) {
    // Undated items are left out, and the set folds items that share a date into one entry.
    if (it.Date) dateMap.insert(it.Date->String());
  }
  std::vector<std::string> dates(dateMap.begin(), dateMap.end());
  std::sort(dates.begin(), dates.end());
  return dates;
}

Resource NewResource(platform::Reader& in, platform::Writer& out) { return Resource(in, out); }

Status Resource::Check() { return checkItems(streamFeedAt); }

Status Resource::checkItems(const feedSource& feed) {
  auto input = readCheckInput();
  // The code below dereferences input and options without another test, so it relies on Fatal not
  // returning.
  if (!input) platform::Fatal("could not parse input from Concourse: %v", input.error());
  auto options = readSourceOptions(input->Source);
  if (!options) platform::Fatal("%v", options.error());
  platform::SetRunAnchors(options->ca_certs);

  // An empty date means no earlier version and is accepted. The parsed value is dropped, as only
  // its validity matters here.
  if (const std::string& date = input->Version.Date; !date.empty()) {
    if (auto parsed = parseISODate(date); !parsed) {
      platform::Fatal("could not interpret version from Concourse as date: %v", parsed.error());
    }
  }

  // Only what the selection reads of an item is copied out of the document.
  checkSelection selection(options->versions, packageFilter(options->packages));
  itemConsumer take{selection.needs(), [&](item& it) -> Status {
                      // Add comes first, so that Bounded judges the selection with this item
                      // included.
                      selection.Add(it);
                      return selection.Bounded();
                    }};
  if (auto ok = feed(*options, take); !ok) {
    platform::Fatal(feedFault(options->feed), ok.error());
  }
  selection.Finish();

  Status written;
  if (options->versions == sourceOptions::Versions::kDay) {
    written = writeCheckOutput(selection.dates());
  } else if (auto text = advisoryVersionsJson(selection.advisories()); !text) {
    written = Fail("could not marshal JSON: %w", text.error());
  } else if (auto ok = out.Write(*text); !ok) {
    written = Fail("could not marshal JSON: %w", ok.error());
  }
  if (!written) return Fail("could not write output for Concourse: %w", written.error());
  return {};
}

Status Resource::writeCheckOutput(const std::vector<std::string>& dates) {
  // The text is made date by date, as the JSON writer would make it from the whole list.
  std::string text = "[";
  for (const std::string& date : dates) {
    auto quoted = platform::DumpJsonLine(Json(date));
    if (!quoted) return Fail("could not marshal JSON: %w", quoted.error());
    // A size of 1 means that only "[" has been written, so the first entry takes no comma. No
    // dates give "[]", and two give [{"date":"2024-01-02"},{"date":"2024-01-05"}].
    text += text.size() == 1 ? "{\"date\":" : ",{\"date\":";
    // Leaves out the last character of the dumped line, its line end, which would otherwise stand
    // inside the object.
    text.append(*quoted, 0, quoted->size() - 1);
    text += '}';
  }
  text += "]\n";
  if (auto written = out.Write(text); !written) {
    return Fail("could not marshal JSON: %w", written.error());
  }
  return {};
}

}  // namespace dsa
