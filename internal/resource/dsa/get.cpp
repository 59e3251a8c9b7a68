// The get step: one version's date and advisories, written into the destination directory.
#include <optional>

#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "resource/dsa/dsa.hpp"
#include "resource/dsa/selection.hpp"

namespace dsa {

using platform::Error;
using platform::Fail;
using platform::OrderedJson;
using platform::Result;
using platform::Status;

namespace {

// Metadata names at most this many advisories; the rest are counted in one more entry.
constexpr size_t kMaxListedAdvisories = 100;

// The compact text of a value, as the JSON writer writes it inside a document.
template <typename J>
Result<std::string> jsonText(const J& value) {
  auto line = platform::DumpJsonLine(value);
  if (!line) return platform::Unexpected(line.error());
  line->pop_back();
  return line;
}

// What a get is to do, decided from its request before anything is fetched or written.
struct getPlan {
  std::string date;
  std::optional<std::string> advisory;  // the version's advisory, in the advisory mode
  bool download = true;                 // the feed is read and advisories.json written
  sourceOptions options;
};

// The plan of a request; a bad request ends the run with one fatal line.
getPlan planGet(Result<getInput> input) {
  if (!input) platform::Fatal("could not parse input from Concourse: %v", input.error());
  auto options = readSourceOptions(input->Source);
  if (!options) platform::Fatal("%v", options.error());
  getPlan plan{input->Version.Date, std::nullopt, !input->Params.skip_download,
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

// The texts of a get: advisories.json and the metadata, made advisory by advisory as they
// arrive, so that each advisory is kept only as the text it adds to them.
class getTexts {
 public:
  explicit getTexts(const getPlan& plan) : plan_(plan) {}

  void Add(takenItem taken);
  // Closes both lists; call once, after the last Add.
  void Finish();
  // A text that the JSON writer refused, if any.
  const std::optional<Error>& unwritable() const { return unwritable_; }

  std::string advisories = "[", metadata = "[";

 private:
  void append(std::string& list, const OrderedJson& value);

  const getPlan& plan_;
  size_t listed_ = 0, unlisted_ = 0;  // advisories in the metadata, and those left out
  std::optional<Error> unwritable_;
};

void getTexts::append(std::string& list, const OrderedJson& value) {
  auto text = jsonText(value);
  if (!text) {
    if (!unwritable_) unwritable_ = text.error();
    return;
  }
  if (list.size() > 1) list += ',';
  list += *text;
}

void getTexts::Add(takenItem taken) {
  OrderedJson entry = {{"title", taken.title},
                       {"link", taken.link},
                       {"description", std::move(taken.description)},
                       {"date", plan_.date}};
  // What the settings bring; a resource without settings writes what it always wrote.
  if (plan_.options.any && taken.parts.id) entry["advisory"] = taken.parts.id->text;
  if (plan_.options.any && taken.parts.package) entry["package"] = *taken.parts.package;
  append(advisories, entry);
  if (listed_ == kMaxListedAdvisories) {
    ++unlisted_;
    return;
  }
  ++listed_;
  append(metadata, {{"name", "advisory"}, {"value", taken.title}});
  if (plan_.advisory) {
    if (taken.parts.package) {
      append(metadata, {{"name", "package"}, {"value", *taken.parts.package}});
    }
    append(metadata, {{"name", "link"}, {"value", taken.link}});
  }
}

void getTexts::Finish() {
  advisories += "]\n";
  if (unlisted_ > 0) {
    append(metadata,
           {{"name", "more"},
            {"value", std::to_string(unlisted_) + " more advisories in advisories.json"}});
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

Status Resource::inWith(const std::string& destination,
                        const std::function<Result<rdfData>()>& getFeed) {
  return inFrom(destination, [&](const std::string&) { return getFeed(); });
}

Status Resource::inFrom(const std::string& destination, const feedGetter& getFeed) {
  return inItems(destination, feedOf(getFeed));
}

Status Resource::inItems(const std::string& destination, const feedSource& feed) {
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
    if (auto ok = feed(plan.options.address, take); !ok) {
      platform::Fatal("could not get DSA RDF data: %v", ok.error());
    }
  }
  texts.Finish();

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
