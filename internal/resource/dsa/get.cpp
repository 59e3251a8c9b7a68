// The get step: one version's date and advisories, written into the destination directory.
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <unordered_set>

#include "platform/fs.hpp"
#include "platform/http/url.hpp"
#include "platform/log.hpp"
#include "platform/suggest.hpp"
#include "resource/dsa/dsa.hpp"
#include "resource/dsa/selection.hpp"

namespace dsa {

using platform::Error;
using platform::Fail;
using platform::OrderedJson;
using platform::Result;
using platform::Status;

namespace {

// Metadata holds at most this many entries; the advisories left out are counted in one more.
constexpr size_t kMaxMetadataEntries = 100;
// The CVE ids that one metadata entry names; the rest are counted in it.
constexpr size_t kMaxListedCves = 20;

// The compact text of a value, as the JSON writer writes it inside a document.
template <typename J>
Result<std::string> jsonText(const J& value) {
  auto line = platform::DumpJsonLine(value);
  if (!line) return platform::Propagate(line);
  line->pop_back();
  return line;
}

// The address of the tracker's list that holds key: tracker_url when it is given, else the
// default list of the key's prefix, so that a mirror of either feed named by url alone
// still finds its advisories.
std::string_view trackerListOf(const sourceOptions& options, std::string_view key) {
  if (options.tracker.empty()) return defaultTrackerUrl(key);
  return options.tracker;
}

// What a get is to do, decided from its request before anything is fetched or written.
struct getPlan {
  std::string date;
  std::optional<std::string> advisory;  // the version's advisory, in the advisory mode
  bool download = true;                 // the feed is read and advisories.json written
  bool details = false;                 // and the tracker's list read for its advisories
  bool lists = false;                   // and the lists it reads written whole, in lists/
  sourceOptions options;
};

// The list of the feed's own ids: the one the lists setting always writes, and the one a
// day that has left the feed is looked up in.
std::string_view feedList(const sourceOptions& options) {
  return trackerListOf(options, options.prefix() + "-");
}

// The name under lists/ of the list at address: the prefix of the ids it holds, or with
// tracker_url, which stands for every list, the feed's.
std::string listName(const sourceOptions& options, std::string_view address) {
  if (!options.tracker.empty() || address != kDlaTrackerUrl) {
    return options.tracker.empty() ? "DSA" : options.prefix();
  }
  return "DLA";
}

// Names on standard error each member of place that is not a setting, with the setting it
// is near, and counts those past the names kept. Such members are ignored, as they always
// were; but a misspelt setting would leave the get doing other than was asked, in silence.
void warnUnknown(std::string_view place, const unknownMembers& members,
                 std::span<const std::string_view> settings) {
  for (const std::string& name : members.names) {
    std::string line =
        std::string(place) + " member " + platform::Quote(name) + " is not a setting";
    if (auto meant = platform::NearestName(name, settings)) {
      line += " (did you mean " + platform::Quote(*meant) + "?)";
    }
    platform::Log(line);
  }
  if (members.more > 0) {
    platform::Log(std::to_string(members.more) + " more members of " + std::string(place) +
                  " are not settings");
  }
}

// The plan of a request; a bad request ends the run with one fatal line.
getPlan planGet(Result<getInput> input) {
  if (!input) platform::Fatal("could not parse input from Concourse: %v", input.error());
  // Before anything is judged: a misspelt name may explain a failure that follows.
  warnUnknown("source", input->Source.Unknown, sourceSettingNames());
  warnUnknown("params", input->Params.unknown, getParamNames());
  auto options = readSourceOptions(input->Source);
  if (!options) platform::Fatal("%v", options.error());
  platform::SetRunAnchors(options->ca_certs);
  const bool download = !input->Params.skip_download;
  getPlan plan{input->Version.Date,
               std::nullopt,
               download,
               download && input->Params.details,
               download && input->Params.lists,
               std::move(*options)};
  if (plan.date.empty()) {
    platform::Fatal("could not interpret version from Concourse as date: %v",
                    Error("the request carries no version date"));
  }
  if (auto parsed = parseISODate(plan.date); !parsed) {
    platform::Fatal("could not interpret version from Concourse as date: %v", parsed.error());
  }
  // In the advisory mode a version is a day and one advisory of it: an id, or the title of
  // an item without one (empty for an item without a title).
  if (plan.options.versions == sourceOptions::Versions::kAdvisory) {
    const requestValue& given = input->Version.Advisory;
    if (given.kind != requestValue::kString) {
      platform::Fatal(
          "could not interpret version from Concourse as advisory: %v",
          Error(given.kind == requestValue::kAbsent ? "the request carries no version advisory"
                                                    : "\"version.advisory\" is not a string"));
    }
    plan.advisory = given.text;
  }
  return plan;
}

// The advisories of advisories.json in feed order, kept as their members until the tracker's
// details are known. A day may hold 940,000 of them: their texts lie end to end in one
// buffer, and each advisory keeps only their lengths.
class advisoryEntries {
 public:
  // An advisory's members before its details; link and description are null (in_feed
  // false) for an advisory that the feed no longer holds.
  struct entry {
    std::string_view title, link, description;
    bool in_feed = true;
    std::optional<std::string_view> advisory, package;
  };

  void Add(const entry& e) {
    record r{texts_.size(),
             {e.title.size(), e.link.size(), e.description.size(), 0, 0},
             e.in_feed,
             e.advisory.has_value(),
             e.package.has_value()};
    texts_.append(e.title).append(e.link).append(e.description);
    if (e.advisory) {
      texts_.append(*e.advisory);
      r.lengths[3] = e.advisory->size();
    }
    if (e.package) {
      texts_.append(*e.package);
      r.lengths[4] = e.package->size();
    }
    records_.push_back(r);
  }
  size_t size() const { return records_.size(); }
  entry operator[](size_t i) const {
    const record& r = records_[i];
    std::string_view texts[5];
    for (size_t at = r.start, k = 0; k < 5; at += r.lengths[k++]) {
      texts[k] = std::string_view(texts_).substr(at, r.lengths[k]);
    }
    entry e{texts[0], texts[1], texts[2], r.in_feed, std::nullopt, std::nullopt};
    if (r.has_advisory) e.advisory = texts[3];
    if (r.has_package) e.package = texts[4];
    return e;
  }

 private:
  struct record {
    size_t start;
    size_t lengths[5];  // title, link, description, advisory, package
    bool in_feed, has_advisory, has_package;
  };
  std::string texts_;
  std::deque<record> records_;  // grows without moving what it holds
};

// An entry of advisories.json: the advisory's members, then with details its CVE ids and
// fixes (null when the tracker's list has no entry for it).
OrderedJson advisoryValue(const advisoryEntries::entry& e, const std::string& date,
                          bool with_details, const trackerEntry* details) {
  auto nullable = [](const std::optional<std::string_view>& text) {
    return text ? OrderedJson(*text) : OrderedJson();
  };
  OrderedJson value = {{"title", e.title},
                       {"link", e.in_feed ? OrderedJson(e.link) : OrderedJson()},
                       {"description", e.in_feed ? OrderedJson(e.description) : OrderedJson()},
                       {"date", date},
                       {"advisory", nullable(e.advisory)},
                       {"package", nullable(e.package)}};
  if (!with_details) return value;
  value["cves"] = nullptr;
  value["fixed"] = nullptr;
  if (!details) return value;
  value["cves"] = details->cves;
  value["fixed"] = OrderedJson::array();
  for (const trackerFix& fix : details->fixed) {
    OrderedJson line = {{"release", fix.release}, {"package", fix.package}};
    if (fix.version.empty()) {
      line["status"] = fix.status;
    } else {
      line["version"] = fix.version;
    }
    if (!fix.note.empty()) line["note"] = fix.note;
    value["fixed"].push_back(std::move(line));
  }
  return value;
}

// The texts of a get: advisories.json and the metadata. The advisories are kept as they
// arrive and written once their details are known; the metadata, a hundred entries at
// most, is made in Finish.
class getTexts {
 public:
  explicit getTexts(const getPlan& plan) : plan_(plan) {}

  void Add(takenItem taken);
  // An advisory that the feed no longer holds, from what the tracker's list or the version
  // says of it: its link and description, which only the feed gives, null.
  void AddWithoutFeed(const std::string& title, const advisoryTitle& parts);
  // The keys in the tracker's lists of the advisories added, with details, by the address
  // of the list that holds them.
  using wantedLists = std::map<std::string, std::unordered_set<std::string>, std::less<>>;
  const wantedLists& wanted() const { return wanted_; }
  // Adds key to those wanted of the list at address.
  void Want(const std::string& address, const std::string& key) { wanted_[address].insert(key); }
  // The first of them in feed order that details lacks, if any.
  std::optional<std::string> firstMissing(const trackerEntries& details) const;
  // Makes the metadata, with the details of each advisory when the plan has them; call
  // once, after the last Add. details stays in use until the advisories are written.
  void Finish(const trackerEntries* details);
  // Hands advisories.json to write in pieces; an entry that the JSON writer refuses fails.
  Status WriteAdvisories(const std::function<void(std::string_view)>& write) const;
  // A metadata entry that the JSON writer refused, if any.
  const std::optional<Error>& unwritable() const { return unwritable_; }

  std::string metadata;

 private:
  // An advisory that the metadata may name.
  struct listed {
    std::vector<OrderedJson> entries;  // its metadata entries
    std::optional<std::string> key;
  };

  void add(const std::string& title, const std::string* link, const std::string* description,
           const advisoryTitle& parts);
  const trackerEntry* detailsOf(const std::optional<std::string>& key) const;
  static std::vector<OrderedJson> detailEntries(const trackerEntry& entry);

  const getPlan& plan_;
  advisoryEntries entries_;
  std::vector<listed> listed_;  // the advisories that metadata may name
  size_t unlisted_ = 0;         // those beyond them
  wantedLists wanted_;
  const trackerEntries* details_ = nullptr;
  std::optional<Error> unwritable_;
};

void getTexts::Add(takenItem taken) {
  add(taken.title, &taken.link, &taken.description, taken.parts);
}

void getTexts::AddWithoutFeed(const std::string& title, const advisoryTitle& parts) {
  add(title, nullptr, nullptr, parts);
}

void getTexts::add(const std::string& title, const std::string* link,
                   const std::string* description, const advisoryTitle& parts) {
  std::optional<std::string> key;
  if (parts.id) {
    key = trackerKey(*parts.id);
    if (plan_.details) {
      std::string_view list = trackerListOf(plan_.options, *key);
      auto keys = wanted_.find(list);
      if (keys == wanted_.end()) keys = wanted_.try_emplace(std::string(list)).first;
      keys->second.insert(*key);
    }
  }
  advisoryEntries::entry e;
  e.title = title;
  if (link) e.link = *link;
  if (description) e.description = *description;
  e.in_feed = link != nullptr;
  if (parts.id) e.advisory = parts.id->text;
  if (parts.package) e.package = *parts.package;
  entries_.Add(e);

  // Each advisory has one metadata entry at least: no more than the cap can be named.
  if (listed_.size() == kMaxMetadataEntries) {
    ++unlisted_;
    return;
  }
  listed& l = listed_.emplace_back(listed{{}, key});
  l.entries.push_back({{"name", "advisory"}, {"value", title}});
  if (plan_.advisory) {
    if (parts.package) l.entries.push_back({{"name", "package"}, {"value", *parts.package}});
    if (link) l.entries.push_back({{"name", "link"}, {"value", *link}});
  }
}

const trackerEntry* getTexts::detailsOf(const std::optional<std::string>& key) const {
  if (!details_ || !key) return nullptr;
  auto found = details_->find(*key);
  return found == details_->end() ? nullptr : &found->second;
}

std::vector<OrderedJson> getTexts::detailEntries(const trackerEntry& entry) {
  std::vector<OrderedJson> out;
  if (!entry.cves.empty()) {
    std::string cves;
    for (size_t i = 0; i < entry.cves.size() && i < kMaxListedCves; ++i) {
      if (i > 0) cves += ' ';
      cves += entry.cves[i];
    }
    if (entry.cves.size() > kMaxListedCves) {
      cves += " and " + std::to_string(entry.cves.size() - kMaxListedCves) + " more";
    }
    out.push_back({{"name", "cves"}, {"value", cves}});
  }
  for (const trackerFix& fix : entry.fixed) {
    std::string value =
        fix.release + ": " + fix.package + " " + (fix.version.empty() ? fix.status : fix.version);
    out.push_back({{"name", "fixed"}, {"value", value}});
  }
  return out;
}

std::optional<std::string> getTexts::firstMissing(const trackerEntries& details) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    std::optional<std::string_view> advisory = entries_[i].advisory;
    if (!advisory) continue;
    std::string key = debian::TrackerKey(*advisory);
    if (!details.contains(key)) return key;
  }
  return std::nullopt;
}

void getTexts::Finish(const trackerEntries* details) {
  details_ = details;
  // The advisories in feed order, each with its entries, as long as the cap allows; an
  // advisory whose first entry has no place is counted with the rest, and details cut short
  // are said to be so.
  OrderedJson list = OrderedJson::array();
  bool cut = false;
  for (listed& l : listed_) {
    if (list.size() == kMaxMetadataEntries) {
      ++unlisted_;
      continue;
    }
    if (const trackerEntry* found = detailsOf(l.key)) {
      for (OrderedJson& e : detailEntries(*found)) l.entries.push_back(std::move(e));
    }
    for (OrderedJson& e : l.entries) {
      if (list.size() == kMaxMetadataEntries) {
        cut = true;
        break;
      }
      list.push_back(std::move(e));
    }
  }
  if (unlisted_ > 0 || cut) {
    std::string more = unlisted_ > 0 ? std::to_string(unlisted_) + " more advisories" : "";
    if (cut) more += more.empty() ? "more details" : " and more details";
    list.push_back({{"name", "more"}, {"value", more + " in advisories.json"}});
  }
  auto text = jsonText(list);
  if (!text) unwritable_ = text.error();
  if (text) metadata = std::move(*text);
}

Status getTexts::WriteAdvisories(const std::function<void(std::string_view)>& write) const {
  constexpr size_t kPiece = 64u << 10;
  std::string piece = "[";
  for (size_t i = 0; i < entries_.size(); ++i) {
    advisoryEntries::entry e = entries_[i];
    std::optional<std::string> key;
    if (plan_.details && e.advisory) key = debian::TrackerKey(*e.advisory);
    auto text = jsonText(advisoryValue(e, plan_.date, plan_.details, detailsOf(key)));
    if (!text) return platform::Propagate(text);
    if (i > 0) piece += ',';
    piece += *text;
    if (piece.size() >= kPiece) {
      write(piece);
      piece.clear();
    }
  }
  piece += "]\n";
  write(piece);
  return {};
}

// Writes advisories.json among changes in dir. A text that the JSON writer refuses fails
// before a file that cannot be written, as when every text was made before the first write.
Status writeAdvisories(platform::FileChanges& changes, const std::string& dir,
                       const getTexts& texts) {
  std::optional<Error> failed;
  auto file = changes.Open("advisories.json");
  if (!file) failed = file.error();
  auto write = [&](std::string_view data) {
    if (failed) return;
    if (auto ok = (*file)->Write(data); !ok) {
      std::string path = platform::Quote(dir + "/advisories.json", platform::kMaxQuotedName);
      failed = Error::Wrap("write " + path + ": %w", ok.error());
    }
  };
  if (auto ok = texts.WriteAdvisories(write); !ok) {
    return Fail("could not marshal JSON: %w", ok.error());
  }
  if (texts.unwritable()) return Fail("could not marshal JSON: %w", *texts.unwritable());
  if (failed) return Fail("could not write version files: %w", *failed);
  return {};
}

// Stages the version's files in changes, and those of another version that it lacks to
// go (one of another version must not stay beside this date); date last, so that a reader
// that sees the new date sees the rest. lists: the names of the lists staged already.
Status stageFiles(platform::FileChanges& changes, const std::string& dir, const getPlan& plan,
                  const getTexts& texts, const std::vector<std::string>& lists) {
  auto write = [&](const std::string& name, std::string_view data) -> Status {
    if (auto ok = changes.Write(name, data); !ok) {
      return Fail("could not write version files: %w", ok.error());
    }
    return {};
  };
  if (plan.download) {
    if (auto ok = writeAdvisories(changes, dir, texts); !ok) return ok;
  } else {
    changes.Remove("advisories.json");
  }
  if (plan.advisory) {
    if (auto ok = write("advisory", *plan.advisory + "\n"); !ok) return ok;
  } else {
    changes.Remove("advisory");
  }
  for (const char* name : {"lists/DSA", "lists/DLA"}) {
    if (std::find(lists.begin(), lists.end(), name) == lists.end()) changes.Remove(name);
  }
  return write("date", plan.date + "\n");
}

// What the get asks of each of the tracker's lists, by address.
using listAsks = std::map<std::string, trackerWants, std::less<>>;

// What a version that has left the feed takes from the tracker's list, when details read
// it: the version's advisory (by its key), or the advisories of its day, from the list at
// address.
struct leftFeed {
  std::optional<std::string> key;  // the advisory mode
  bool day = false;                // the day mode
  std::string address;
};

// Decides what a get writes for a version that the feed no longer holds. With details the
// tracker's list holds every advisory with its day: the version's advisory, or the day's
// advisories, are asked of it. Without, the advisory mode writes what the version says
// (its day and id), and the day mode fails, since the version alone does not say which
// advisories the day had; an empty advisories.json would read as a day without any.
leftFeed planLeftFeed(const getPlan& plan, getTexts& texts) {
  leftFeed left;
  if (plan.advisory) {
    advisoryTitle parts = parseTitle(*plan.advisory);
    if (plan.details && parts.id) {
      left.key = trackerKey(*parts.id);
      left.address = trackerListOf(plan.options, *left.key);
      texts.Want(left.address, *left.key);
      return left;
    }
    texts.AddWithoutFeed(*plan.advisory, parts);
    platform::Log(*plan.advisory + " of " + plan.date +
                  " is no longer in the feed: advisories.json holds what the version says, its "
                  "day and advisory" +
                  (plan.details ? "" : " (params.details reads it from the tracker's list)"));
    return left;
  }
  if (!plan.details) {
    platform::Fatal(
        "could not get the version's advisories: %v",
        Error("the feed no longer holds " + plan.date +
              ", so which advisories the day had is unknown; params.details reads them from "
              "the tracker's list"));
  }
  left.day = true;
  left.address = feedList(plan.options);
  return left;
}

// Adds to texts the advisories of a version that has left the feed, from what was read of
// the tracker's list; none to be had fails, with the error returned.
Status addLeftFeed(const getPlan& plan, const leftFeed& left, const trackerList& read,
                   getTexts& texts) {
  std::string list = platform::RedactUrl(left.address);
  if (left.key) {
    auto head = std::find_if(read.heads.begin(), read.heads.end(),
                             [&](const trackerHead& h) { return h.key == *left.key; });
    if (head == read.heads.end()) {
      return Fail(*plan.advisory + " of " + plan.date +
                  " is neither in the feed nor in the tracker's list (" + list + ")");
    }
    advisoryTitle parts = parseTitle(head->title);
    parts.id = parseTitle(*plan.advisory).id;  // as the version writes it
    texts.AddWithoutFeed(head->title, parts);
    platform::Log(*plan.advisory + " of " + plan.date +
                  " is no longer in the feed: taken from the tracker's list (" + list + ")");
    return {};
  }
  packageFilter filter(plan.options.packages);
  size_t taken = 0;
  for (const trackerHead& head : read.heads) {
    advisoryTitle parts = parseTitle(head.title);
    if (!head.of_day || !filter.counts(parts)) continue;
    texts.AddWithoutFeed(head.title, parts);
    ++taken;
  }
  if (taken == 0) {
    return Fail(
        plan.date + " is no longer in the feed, and the tracker's list holds no " +
        (filter.filters() ? "advisory of that day that counts (" : "advisory of that day (") +
        list + ")");
  }
  platform::Log(plan.date + " is no longer in the feed: its " + std::to_string(taken) +
                (taken == 1 ? " advisory" : " advisories") + " taken from the tracker's list (" +
                list + ")");
  return {};
}

// The answer on standard output: the version and the metadata.
Result<std::string> responseText(const getPlan& plan, const std::string& metadata) {
  OrderedJson version = {{"date", plan.date}};
  if (plan.advisory) version["advisory"] = *plan.advisory;
  auto text = jsonText(version);
  if (!text) return text;
  return "{\"version\":" + *text + ",\"metadata\":" + metadata + "}\n";
}

}  // namespace

Status Resource::In(const std::string& destination) { return inItems(destination, streamFeedAt); }

Status Resource::inItems(const std::string& destination, const feedSource& feed,
                         const trackerSource& tracker) {
  const getPlan plan = planGet(readGetInput());

  // The advisories of that day (or that one advisory), in feed order.
  getTexts texts(plan);
  getSelection selection(plan.date, plan.advisory, packageFilter(plan.options.packages));
  if (plan.download) {
    itemConsumer take{selection.needs(), [&](item& it) -> Status {
                        if (auto taken = selection.Add(it)) texts.Add(std::move(*taken));
                        return {};
                      }};
    if (auto ok = feed(plan.options, take); !ok) {
      platform::Fatal(feedFault(plan.options.feed), ok.error());
    }
  }

  // What is asked of the tracker's lists: the details of the advisories, those of a version
  // that has left the feed, and the lists whole. Each list is fetched once.
  leftFeed left;
  if (plan.download && !selection.held()) left = planLeftFeed(plan, texts);
  listAsks asks;
  for (const auto& [address, keys] : texts.wanted()) asks[address].keys = &keys;
  if (left.key || left.day) {
    trackerWants& wants = asks[left.address];
    wants.heads = true;
    if (left.day) wants.day = plan.date;
  }
  if (plan.lists) asks[std::string(feedList(plan.options))];

  // From here on files may be staged in the destination: a failure goes only once they
  // are gone, and the directories made for them.
  std::optional<platform::FileChanges> changes(std::in_place, destination);
  auto fatal = [&](std::string_view format, const Error& error) {
    changes.reset();
    platform::Fatal(format, error);
  };
  if (auto made = changes->MakeDir(); !made) {
    return Fail("could not create destination: %w", made.error());
  }
  const char* failure =
      plan.details ? "could not get tracker details: %v" : "could not get the tracker's list: %v";
  trackerList read;
  std::vector<std::string> lists;
  for (auto& [address, wants] : asks) {
    if (plan.lists) {
      lists.push_back("lists/" + listName(plan.options, address));
      auto copy = changes->Open(lists.back());
      if (!copy) return Fail("could not write version files: %w", copy.error());
      wants.copy = *copy;
    }
    auto list = tracker(address, wants);
    if (!list) fatal(failure, list.error());
    read.entries.merge(list->entries);  // the lists' keys are apart: a key is asked of one
    if (wants.heads) read.heads = std::move(list->heads);
  }

  // Each advisory must be in the list, or the get fails. Concourse reuses a get's files for
  // that version while a worker keeps them, without running the get again, so a get without
  // its details would not gain them; a failed get is run again.
  if (plan.details) {
    if (auto key = texts.firstMissing(read.entries)) {
      fatal(failure,
            Error(*key + " is not in the tracker's list yet (" +
                  platform::RedactUrl(std::string(trackerListOf(plan.options, *key))) + ")"));
    }
  }
  if (left.key || left.day) {
    if (auto ok = addLeftFeed(plan, left, read, texts); !ok) fatal(failure, ok.error());
  }
  texts.Finish(plan.details ? &read.entries : nullptr);
  if (auto ok = stageFiles(*changes, destination, plan, texts, lists); !ok) return ok;
  if (auto ok = changes->Commit(); !ok) {
    return Fail("could not write version files: %w", ok.error());
  }

  auto text = responseText(plan, texts.metadata);
  std::string().swap(texts.metadata);
  if (!text) {
    return Fail("could not write output for Concourse: %w",
                Error::Wrap("could not marshal JSON: %w", text.error()));
  }
  if (auto ok = out.Write(*text); !ok) {
    return Fail("could not write output for Concourse: %w",
                Error::Wrap("could not write the response to standard output: %w", ok.error()));
  }
  return {};
}

}  // namespace dsa
