// The get step: one version's date and advisories, written into the destination directory.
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

Status Resource::In(const std::string& destination) { return inFrom(destination, getFeedAt); }

Status Resource::inWith(const std::string& destination,
                        const std::function<Result<rdfData>()>& getFeed) {
  return inFrom(destination, [&](const std::string&) { return getFeed(); });
}

Status Resource::inFrom(const std::string& destination, const feedGetter& getFeed) {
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
  // left the feed.
  getSelection selection(date, advisory, packageFilter(options->packages));
  if (!input->Params.skip_download) {
    auto feed = getFeed(options->address);
    if (!feed) platform::Fatal("could not get DSA RDF data: %v", feed.error());
    for (const item& it : feed->Items) selection.Add(it);
  }

  if (auto made = platform::MakeDirs(destination); !made) {
    return Fail("could not create destination: %w", made.error());
  }
  if (auto ok = platform::WriteFileAtomic(destination, "date", date + "\n"); !ok) {
    return Fail("could not write version files: %w", ok.error());
  }
  if (advisory) {
    if (auto ok = platform::WriteFileAtomic(destination, "advisory", *advisory + "\n"); !ok) {
      return Fail("could not write version files: %w", ok.error());
    }
  }
  OrderedJson metadata = OrderedJson::array();
  if (!input->Params.skip_download) {
    OrderedJson advisories = OrderedJson::array();
    for (const takenItem& it : selection.taken()) {
      OrderedJson entry = {
          {"title", it.title}, {"link", it.link}, {"description", it.description}, {"date", date}};
      // What the settings bring; a resource without settings writes what it always wrote.
      if (options->any && it.parts.id) entry["advisory"] = it.parts.id->text;
      if (options->any && it.parts.package) entry["package"] = *it.parts.package;
      advisories.push_back(std::move(entry));
      metadata.push_back({{"name", "advisory"}, {"value", it.title}});
      if (advisory) {
        if (it.parts.package)
          metadata.push_back({{"name", "package"}, {"value", *it.parts.package}});
        metadata.push_back({{"name", "link"}, {"value", it.link}});
      }
    }
    auto text = platform::DumpJsonLine(advisories);
    if (!text) return Fail("could not marshal JSON: %w", text.error());
    if (auto ok = platform::WriteFileAtomic(destination, "advisories.json", *text); !ok) {
      return Fail("could not write version files: %w", ok.error());
    }
  }

  OrderedJson version = {{"date", date}};
  if (advisory) version["advisory"] = *advisory;
  OrderedJson response = {{"version", version}, {"metadata", metadata}};
  auto text = platform::DumpJsonLine(response);
  if (!text)
    return Fail("could not write output for Concourse: %w",
                Error::Wrap("could not marshal JSON: %w", text.error()));
  if (auto ok = out.Write(*text); !ok) {
    return Fail("could not write output for Concourse: %w",
                Error::Wrap("could not marshal JSON: %w", ok.error()));
  }
  return {};
}

}  // namespace dsa
