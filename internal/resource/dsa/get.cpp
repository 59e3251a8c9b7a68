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
  auto input = readGetInput();
  if (!input) platform::Fatal("could not parse input from Concourse: %v", input.error());
  auto options = readSourceOptions(input->Source);
  if (!options) platform::Fatal("%v", options.error());
  const std::string& date = input->Version.Date;
  if (date.empty()) {
    platform::Fatal("could not interpret version from Concourse as date: %v",
                    Error("the request carries no version date"));
  }
  if (auto parsed = parseISODate(date); !parsed) {
    platform::Fatal("could not interpret version from Concourse as date: %v", parsed.error());
  }
  // In the advisory mode a version is a day and one advisory of it.
  std::optional<std::string> advisory;
  if (options->versions == sourceOptions::Versions::kAdvisory) {
    const requestValue& given = input->Version.Advisory;
    if (given.kind != requestValue::kString) {
      platform::Fatal(
          "could not interpret version from Concourse as advisory: %v",
          Error(given.kind == requestValue::kAbsent ? "the request carries no version advisory"
                                                    : "\"version.advisory\" is not a string"));
    }
    if (given.text.empty()) {
      platform::Fatal("could not interpret version from Concourse as advisory: %v",
                      Error("the request carries no version advisory"));
    }
    advisory = given.text;
  }

  // The advisories of that day (or that one advisory), in feed order; none when they have
  // left the feed. Each is kept only as the text it adds to advisories.json and to the
  // metadata, made as it arrives.
  getSelection selection(date, advisory, packageFilter(options->packages));
  std::string advisories = "[", metadata = "[";
  size_t listed = 0, unlisted = 0;  // advisories in the metadata, and those left out
  std::optional<Error> unwritable;  // a text that the JSON writer refuses
  auto append = [&](std::string& list, const OrderedJson& value) {
    auto text = jsonText(value);
    if (!text) {
      if (!unwritable) unwritable = text.error();
      return;
    }
    if (list.size() > 1) list += ',';
    list += *text;
  };
  if (!input->Params.skip_download) {
    itemConsumer take{
        selection.needs(), [&](item& it) -> Status {
          auto taken = selection.Add(it);
          if (!taken) return {};
          OrderedJson entry = {{"title", taken->title},
                               {"link", taken->link},
                               {"description", std::move(taken->description)},
                               {"date", date}};
          // What the settings bring; a resource without settings writes what it
          // always wrote.
          if (options->any && taken->parts.id) {
            entry["advisory"] = taken->parts.id->text;
          }
          if (options->any && taken->parts.package) {
            entry["package"] = *taken->parts.package;
          }
          append(advisories, entry);
          if (listed == kMaxListedAdvisories) {
            ++unlisted;
            return {};
          }
          ++listed;
          append(metadata, {{"name", "advisory"}, {"value", taken->title}});
          if (advisory) {
            if (taken->parts.package) {
              append(metadata, {{"name", "package"}, {"value", *taken->parts.package}});
            }
            append(metadata, {{"name", "link"}, {"value", taken->link}});
          }
          return {};
        }};
    if (auto ok = feed(options->address, take); !ok) {
      platform::Fatal("could not get DSA RDF data: %v", ok.error());
    }
  }
  advisories += "]\n";
  if (unlisted > 0) {
    append(metadata, {{"name", "more"},
                      {"value", std::to_string(unlisted) + " more advisories in advisories.json"}});
  }
  metadata += ']';

  if (auto made = platform::MakeDirs(destination); !made) {
    return Fail("could not create destination: %w", made.error());
  }
  // Every file is written in full under a temporary name first; then they are put in place
  // with date last, so that after a failure the destination holds the old files or nothing
  // new beside the old date. A file that this version does not have is removed: one of
  // another version must not stay beside this date.
  std::optional<platform::PendingFile> advisories_file, advisory_file;
  if (!input->Params.skip_download) {
    if (unwritable) return Fail("could not marshal JSON: %w", *unwritable);
    auto pending = platform::PendingFile::Write(destination, "advisories.json", advisories);
    if (!pending) return Fail("could not write version files: %w", pending.error());
    advisories_file.emplace(std::move(*pending));
  }
  if (advisory) {
    auto pending = platform::PendingFile::Write(destination, "advisory", *advisory + "\n");
    if (!pending) return Fail("could not write version files: %w", pending.error());
    advisory_file.emplace(std::move(*pending));
  }
  auto date_file = platform::PendingFile::Write(destination, "date", date + "\n");
  if (!date_file) return Fail("could not write version files: %w", date_file.error());
  for (auto [file, name] :
       {std::pair{&advisories_file, "advisories.json"}, std::pair{&advisory_file, "advisory"}}) {
    auto ok = *file ? (*file)->Commit() : platform::RemoveFile(destination, name);
    if (!ok) return Fail("could not write version files: %w", ok.error());
  }
  if (auto ok = date_file->Commit(); !ok) {
    return Fail("could not write version files: %w", ok.error());
  }
  std::string().swap(advisories);

  OrderedJson version = {{"date", date}};
  if (advisory) version["advisory"] = *advisory;
  auto text = jsonText(version);
  if (text) *text = "{\"version\":" + *text + ",\"metadata\":" + metadata + "}\n";
  std::string().swap(metadata);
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
