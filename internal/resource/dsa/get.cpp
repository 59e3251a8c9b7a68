// The get step: one version's date and advisories, written into the destination directory.
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "resource/dsa/dsa.hpp"

namespace dsa {

using platform::Error;
using platform::Fail;
using platform::OrderedJson;
using platform::Result;
using platform::Status;

Status Resource::In(const std::string& destination) { return inWith(destination, getRdfData); }

Status Resource::inWith(const std::string& destination,
                        const std::function<Result<rdfData>()>& getFeed) {
  auto input = readGetInput();
  if (!input) platform::Fatal("could not parse input from Concourse: %v", input.error());
  const std::string& date = input->Version.Date;
  if (date.empty()) {
    platform::Fatal("could not interpret version from Concourse as date: %v",
                    Error("the request carries no version date"));
  }
  if (auto parsed = parseISODate(date); !parsed) {
    platform::Fatal("could not interpret version from Concourse as date: %v", parsed.error());
  }

  // The advisories of that day, in feed order; none when the day has left the feed.
  std::vector<const item*> taken;
  rdfData dsaData;
  if (!input->Params.skip_download) {
    auto feed = getFeed();
    if (!feed) platform::Fatal("could not get DSA RDF data: %v", feed.error());
    dsaData = std::move(*feed);
    for (const item& it : dsaData.Items) {
      if (it.Date && it.Date->String() == date) taken.push_back(&it);
    }
  }

  if (auto made = platform::MakeDirs(destination); !made) {
    return Fail("could not create destination: %w", made.error());
  }
  if (auto ok = platform::WriteFileAtomic(destination, "date", date + "\n"); !ok) {
    return Fail("could not write version files: %w", ok.error());
  }
  OrderedJson metadata = OrderedJson::array();
  if (!input->Params.skip_download) {
    OrderedJson advisories = OrderedJson::array();
    for (const item* it : taken) {
      advisories.push_back({{"title", it->Title},
                            {"link", it->Link},
                            {"description", it->Description},
                            {"date", date}});
      metadata.push_back({{"name", "advisory"}, {"value", it->Title}});
    }
    auto text = platform::DumpJsonLine(advisories);
    if (!text) return Fail("could not marshal JSON: %w", text.error());
    if (auto ok = platform::WriteFileAtomic(destination, "advisories.json", *text); !ok) {
      return Fail("could not write version files: %w", ok.error());
    }
  }

  OrderedJson response = {{"version", {{"date", date}}}, {"metadata", metadata}};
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
