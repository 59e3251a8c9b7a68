// The get step: one version's date and advisories, written into the destination directory.
#include <map>
#include <optional>
#include <unordered_set>

#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "platform/suggest.hpp"
#include "platform/url.hpp"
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
  sourceOptions options;
};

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
  getPlan plan{input->Version.Date, std::nullopt, !input->Params.skip_download,
               !input->Params.skip_download && input->Params.details, std::move(*options)};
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

// The texts of a get: advisories.json and the metadata, made advisory by advisory as they
// arrive, so that each advisory is kept only as the text it adds to them. With details an
// entry is finished once the tracker's list has been read.
class getTexts {
 public:
  explicit getTexts(const getPlan& plan) : plan_(plan) {}

  void Add(takenItem taken);
  // The keys in the tracker's lists of the advisories added, with details, by the address
  // of the list that holds them.
  using wantedLists = std::map<std::string, std::unordered_set<std::string>, std::less<>>;
  const wantedLists& wanted() const { return wanted_; }
  // The first of them in feed order that details lacks, if any.
  const std::string* firstMissing(const trackerEntries& details) const;
  // Completes both texts, with the details of each advisory when the plan has them; call
  // once, after the last Add.
  void Finish(const trackerEntries* details);
  // A text that the JSON writer refused, if any.
  const std::optional<Error>& unwritable() const { return unwritable_; }

  std::string advisories = "[", metadata = "[";

 private:
  // With details: where an entry of advisories ends, before the closing "}" that follows
  // its details, and its key in wanted_ (null for a title without an id).
  struct mark {
    size_t end;
    const std::string* key;
  };
  // An advisory that the metadata may name.
  struct listed {
    std::vector<std::string> entries;  // its metadata entries
    std::optional<std::string> key;
  };

  std::string text(const OrderedJson& value);
  void appendTo(std::string& list, const std::string& text);
  std::vector<std::string> detailEntries(const trackerEntry& entry);

  const getPlan& plan_;
  std::vector<mark> marks_;     // with details only
  std::vector<listed> listed_;  // the advisories that metadata may name
  size_t unlisted_ = 0;         // those beyond them
  wantedLists wanted_;
  std::optional<Error> unwritable_;
};

std::string getTexts::text(const OrderedJson& value) {
  auto text = jsonText(value);
  if (!text) {
    if (!unwritable_) unwritable_ = text.error();
    return {};
  }
  return std::move(*text);
}

void getTexts::appendTo(std::string& list, const std::string& text) {
  if (list.size() > 1) list += ',';
  list += text;
}

void getTexts::Add(takenItem taken) {
  std::optional<std::string> key;
  const std::string* wanted = nullptr;
  if (taken.parts.id) {
    key = trackerKey(*taken.parts.id);
    if (plan_.details) {
      std::string_view list = trackerListOf(plan_.options, *key);
      auto keys = wanted_.find(list);
      if (keys == wanted_.end()) keys = wanted_.try_emplace(std::string(list)).first;
      wanted = &*keys->second.insert(*key).first;  // a set's elements stay put
    }
  }
  OrderedJson entry = {
      {"title", taken.title}, {"link", taken.link},  {"description", std::move(taken.description)},
      {"date", plan_.date},   {"advisory", nullptr}, {"package", nullptr}};
  if (taken.parts.id) entry["advisory"] = taken.parts.id->text;
  if (taken.parts.package) entry["package"] = *taken.parts.package;
  std::string entry_text = text(entry);
  if (plan_.details && !entry_text.empty()) entry_text.pop_back();  // the "}" comes later
  appendTo(advisories, entry_text);
  if (plan_.details) marks_.push_back({advisories.size(), wanted});

  // Each advisory has one metadata entry at least: no more than the cap can be named.
  if (listed_.size() == kMaxMetadataEntries) {
    ++unlisted_;
    return;
  }
  listed& l = listed_.emplace_back(listed{{}, key});
  l.entries.push_back(text({{"name", "advisory"}, {"value", taken.title}}));
  if (plan_.advisory) {
    if (taken.parts.package) {
      l.entries.push_back(text({{"name", "package"}, {"value", *taken.parts.package}}));
    }
    l.entries.push_back(text({{"name", "link"}, {"value", taken.link}}));
  }
}

std::vector<std::string> getTexts::detailEntries(const trackerEntry& entry) {
  std::vector<std::string> out;
  if (!entry.cves.empty()) {
    std::string cves;
    for (size_t i = 0; i < entry.cves.size() && i < kMaxListedCves; ++i) {
      if (i > 0) cves += ' ';
      cves += entry.cves[i];
    }
    if (entry.cves.size() > kMaxListedCves) {
      cves += " and " + std::to_string(entry.cves.size() - kMaxListedCves) + " more";
    }
    out.push_back(text({{"name", "cves"}, {"value", cves}}));
  }
  for (const trackerFix& fix : entry.fixed) {
    std::string value =
        fix.release + ": " + fix.package + " " + (fix.version.empty() ? fix.status : fix.version);
    out.push_back(text({{"name", "fixed"}, {"value", value}}));
  }
  return out;
}

const std::string* getTexts::firstMissing(const trackerEntries& details) const {
  for (const mark& m : marks_) {
    if (m.key && !details.contains(*m.key)) return m.key;
  }
  return nullptr;
}

void getTexts::Finish(const trackerEntries* details) {
  auto detailsOf = [&](const std::string& key) -> const trackerEntry* {
    if (!details) return nullptr;
    auto found = details->find(key);
    return found == details->end() ? nullptr : &found->second;
  };
  // Each entry of advisories gains its details where its mark says, in one pass.
  if (plan_.details) {
    std::string done;
    done.reserve(advisories.size() + marks_.size() * 32);
    size_t from = 0;
    for (const mark& m : marks_) {
      done.append(advisories, from, m.end - from);
      const trackerEntry* found = m.key ? detailsOf(*m.key) : nullptr;
      OrderedJson more = {{"cves", nullptr}, {"fixed", nullptr}};
      if (found) {
        more["cves"] = found->cves;
        more["fixed"] = OrderedJson::array();
        for (const trackerFix& fix : found->fixed) {
          OrderedJson line = {{"release", fix.release}, {"package", fix.package}};
          if (fix.version.empty()) {
            line["status"] = fix.status;
          } else {
            line["version"] = fix.version;
          }
          if (!fix.note.empty()) line["note"] = fix.note;
          more["fixed"].push_back(std::move(line));
        }
      }
      std::string members = text(more);  // {"cves":…,"fixed":…}, its "{" left out
      if (!members.empty()) {
        done += ',';
        done.append(members, 1);
      }
      from = m.end;
    }
    done.append(advisories, from);
    advisories.swap(done);
  }
  advisories += "]\n";

  // The advisories in feed order, each with its entries, as long as the cap allows; an
  // advisory whose first entry has no place is counted with the rest, and details cut short
  // are said to be so.
  size_t count = 0;
  bool cut = false;
  for (listed& l : listed_) {
    if (count == kMaxMetadataEntries) {
      ++unlisted_;
      continue;
    }
    if (const trackerEntry* found = l.key ? detailsOf(*l.key) : nullptr) {
      for (std::string& e : detailEntries(*found)) l.entries.push_back(std::move(e));
    }
    for (const std::string& e : l.entries) {
      if (count == kMaxMetadataEntries) {
        cut = true;
        break;
      }
      appendTo(metadata, e);
      ++count;
    }
  }
  if (unlisted_ > 0 || cut) {
    std::string more = unlisted_ > 0 ? std::to_string(unlisted_) + " more advisories" : "";
    if (cut) more += more.empty() ? "more details" : " and more details";
    appendTo(metadata, text({{"name", "more"}, {"value", more + " in advisories.json"}}));
  }
  metadata += ']';
}

// Puts the version's files into destination. Every file is written in full under a
// temporary name first; then they are put in place with date last, so that after a failure
// the destination holds the old files or nothing new beside the old date. A file that this
// version does not have is removed: one of another version must not stay beside this date.
Status commitFiles(const std::string& destination, const getPlan& plan, const getTexts& texts) {
  if (auto made = platform::MakeDirs(destination); !made) {
    return Fail("could not create destination: %w", made.error());
  }
  std::optional<platform::PendingFile> advisories_file, advisory_file;
  if (plan.download) {
    if (texts.unwritable()) return Fail("could not marshal JSON: %w", *texts.unwritable());
    auto pending = platform::PendingFile::Write(destination, "advisories.json", texts.advisories);
    if (!pending) return Fail("could not write version files: %w", pending.error());
    advisories_file.emplace(std::move(*pending));
  }
  if (plan.advisory) {
    auto pending = platform::PendingFile::Write(destination, "advisory", *plan.advisory + "\n");
    if (!pending) return Fail("could not write version files: %w", pending.error());
    advisory_file.emplace(std::move(*pending));
  }
  auto date_file = platform::PendingFile::Write(destination, "date", plan.date + "\n");
  if (!date_file) return Fail("could not write version files: %w", date_file.error());
  for (auto [file, name] :
       {std::pair{&advisories_file, "advisories.json"}, std::pair{&advisory_file, "advisory"}}) {
    auto ok = *file ? (*file)->Commit() : platform::RemoveFile(destination, name);
    if (!ok) return Fail("could not write version files: %w", ok.error());
  }
  if (auto ok = date_file->Commit(); !ok) {
    return Fail("could not write version files: %w", ok.error());
  }
  return {};
}

// The entries of the tracker's lists for the advisories of texts, each list fetched once. A
// failure to read a list, or an advisory that its list lacks, ends the process with one
// fatal line.
trackerEntries trackerDetails(const trackerSource& tracker, const getPlan& plan,
                              const getTexts& texts) {
  trackerEntries entries;
  for (const auto& [address, keys] : texts.wanted()) {
    auto list = tracker(address, keys);
    if (!list) platform::Fatal("could not get tracker details: %v", list.error());
    entries.merge(*list);  // the lists' keys are apart: a key is wanted of one list
  }
  if (const std::string* key = texts.firstMissing(entries)) {
    platform::Fatal(
        "could not get tracker details: %v",
        Error(*key + " is not in the tracker's list yet (" +
              platform::RedactUrl(std::string(trackerListOf(plan.options, *key))) + ")"));
  }
  return entries;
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

  // The advisories of that day (or that one advisory), in feed order; none when they have
  // left the feed.
  getTexts texts(plan);
  if (plan.download) {
    getSelection selection(plan.date, plan.advisory, packageFilter(plan.options.packages));
    itemConsumer take{selection.needs(), [&](item& it) -> Status {
                        if (auto taken = selection.Add(it)) texts.Add(std::move(*taken));
                        return {};
                      }};
    if (auto ok = feed(plan.options, take); !ok) {
      platform::Fatal(feedFault(plan.options.feed), ok.error());
    }
  }

  // Their details, when asked for: each advisory must be in the list, or the get fails.
  // Concourse reuses a get's files for that version while a worker keeps them, without
  // running the get again, so a get without them would not gain them; a failed get is run
  // again.
  std::optional<trackerEntries> details;
  if (plan.details && !texts.wanted().empty()) {
    details = trackerDetails(tracker, plan, texts);
  }
  texts.Finish(details ? &*details : nullptr);
  if (auto ok = commitFiles(destination, plan, texts); !ok) return ok;
  std::string().swap(texts.advisories);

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
