// The tracker's list reader on any bytes, handed over whole and in pieces of a size the input
// chooses: the same entries or the same one-line error of a known form, only wanted entries
// kept, and every text kept one that the JSON writer takes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "debian/tracker.hpp"
#include "piece_reader.hpp"
#include "platform/json.hpp"
#include "resource/dsa/title.hpp"

namespace {

// The result as one text: the error, or the entries sorted by key.
std::string describe(const debian::TrackerListResult& got,
                     const std::unordered_set<std::string>& wanted) {
  if (!got) {
    const std::string& msg = got.error().message();
    bool known = msg == "not a tracker list: no line starts an advisory's entry" ||
                 msg == "the list was cut short: its last line has no line feed" ||
                 (msg.starts_with("line ") &&
                  (msg.find(") is not UTF-8: invalid byte \\x") != std::string::npos ||
                   msg.ends_with(") takes the wanted entries past their bound of 16 MiB")));
    if (!known) std::abort();
    return "error: " + msg;
  }
  std::map<std::string, const debian::TrackerEntry*> sorted;
  for (const auto& [key, e] : *got) {
    if (!wanted.contains(key)) std::abort();
    sorted[key] = &e;
  }
  std::string s;
  for (const auto& [key, e] : sorted) {
    platform::Json texts = e->cves;
    for (const auto& f : e->fixed)
      texts.push_back({f.release, f.package, f.version, f.status, f.note});
    if (!platform::DumpJsonLine(texts)) std::abort();
    s += key + "\n";
    for (const auto& c : e->cves) s += " " + c + "\n";
    for (const auto& f : e->fixed) {
      if (f.version.empty() == f.status.empty()) std::abort();  // one or the other
      s += " " + f.release + "|" + f.package + "|" + f.version + "|" + f.status + "|" + f.note +
           "\n";
    }
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = 1 + data[0] % 64;
  std::string_view list(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Every id the input heads an entry with is wanted, and a few it may not have.
  std::unordered_set<std::string> wanted = {"DSA-1-1", "DSA-5380-1", "DLA-3380-1"};
  for (size_t at = 0; at <= list.size();) {
    size_t nl = list.find('\n', at);
    if (nl == std::string_view::npos) nl = list.size();
    debian::TrackerLine line = debian::ParseTrackerLine(list.substr(at, nl - at));
    if (line.kind == debian::TrackerLine::kHead) {
      auto id = dsa::parseAdvisoryId(line.id);
      if (!id) std::abort();
      wanted.insert(debian::TrackerKey(id->text));
    }
    at = nl + 1;
  }

  PieceReader whole(list, list.size() + 1), pieces(list, piece);
  std::string a = describe(debian::ReadTrackerList(whole, wanted), wanted);
  std::string b = describe(debian::ReadTrackerList(pieces, wanted), wanted);
  if (a != b) std::abort();
  // Every head is wanted here, so reading every entry gives the same.
  PieceReader again(list, piece);
  if (describe(debian::ReadEveryTrackerEntry(again), wanted) != a) std::abort();
  // And handed over one by one, the same again.
  PieceReader handed(list, piece);
  debian::TrackerEntries copies;
  auto read = debian::ReadEveryTrackerEntry(
      handed, [&](const std::string& key, const debian::TrackerEntry& e) {
        if (!copies.try_emplace(key, e).second) std::abort();  // each key once
        return platform::Status();
      });
  debian::TrackerListResult handedOver = copies;
  if (!read) handedOver = platform::Unexpected(read.error());
  if (describe(handedOver, wanted) != a) std::abort();
  return 0;
}
