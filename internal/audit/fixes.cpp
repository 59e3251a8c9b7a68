// The audit's inputs: advisories.json files (nlohmann's parser, whole file) and tracker
// lists (the tracker reader, over the file read whole).
#include "audit/fixes.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <tuple>

#include "debian/tracker.hpp"
#include "platform/io.hpp"
#include "platform/json.hpp"

namespace audit {

using platform::Fail;
using platform::Json;
using platform::kMaxQuotedName;
using platform::Quote;

namespace {

// Lists are a few megabytes and advisories files as large as a get writes them.
constexpr size_t kMaxInputFile = 64u << 20;

platform::Result<std::string> readFile(const std::string& path) {
  std::string shown = Quote(path, kMaxQuotedName);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return platform::Unexpected(platform::SystemError("could not open " + shown, errno));
  struct stat st = {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return Fail("could not read " + shown + ": it is a directory");
  }
  platform::FdReader in(fd);
  std::string data;
  if (st.st_size > 0) data.reserve(std::min<size_t>(st.st_size, kMaxInputFile) + 1);
  char buf[64 << 10];
  for (;;) {
    auto n = in.Read(buf, sizeof buf);
    if (!n) {
      close(fd);
      return Fail("could not read " + shown + ": %w", n.error());
    }
    if (*n == 0) break;
    if (data.size() + *n > kMaxInputFile) {
      close(fd);
      return Fail("could not read " + shown + ": larger than " + std::to_string(kMaxInputFile) +
                  " bytes");
    }
    data.append(buf, *n);
  }
  close(fd);
  return data;
}

bool isString(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string();
}

// One release line of a get's "fixed", or nothing when it has another shape.
std::optional<Fix> fixOf(const Json& j) {
  if (!j.is_object() || !isString(j, "release") || !isString(j, "package")) return std::nullopt;
  bool version = isString(j, "version"), status = isString(j, "status");
  if (version == status) return std::nullopt;  // one or the other
  Fix f{j["release"], j["package"], "", ""};
  (version ? f.version : f.status) = j[version ? "version" : "status"];
  if ((version ? f.version : f.status).empty()) return std::nullopt;
  return f;
}

}  // namespace

platform::Status ReadAdvisoriesFile(const std::string& path, Advisories* into) {
  auto text = readFile(path);
  if (!text) return platform::Propagate(text);
  std::string shown = Quote(path, kMaxQuotedName);
  auto notOurs = [&](const std::string& why) {
    return Fail(shown + " is not an advisories.json that a get writes: " + why);
  };
  Json doc;
  try {
    doc = Json::parse(*text);
  } catch (const Json::exception& e) {
    std::string what = e.what();
    size_t cut = what.find("] ");  // past "[json.exception.parse_error.101] "
    return notOurs(cut == std::string::npos ? what : what.substr(cut + 2));
  }
  if (!doc.is_array()) return notOurs("not an array");
  Advisories got;
  for (size_t i = 0; i < doc.size(); ++i) {
    const Json& entry = doc[i];
    std::string at = "entry " + std::to_string(i + 1);
    if (!entry.is_object()) return notOurs(at + " is not an object");
    auto id = entry.find("advisory");
    if (id == entry.end()) return notOurs(at + " has no \"advisory\"");
    if (id->is_null()) {
      ++got.without_id;  // a title without an id: the get had no advisory to detail
      continue;
    }
    if (!id->is_string() || id->get_ref<const std::string&>().empty()) {
      return notOurs(at + " has an \"advisory\" that is not a text");
    }
    const std::string& name = id->get_ref<const std::string&>();
    auto fixed = entry.find("fixed");
    if (fixed == entry.end()) {
      return Fail(shown + ": " + name +
                  " has no fixed versions: get the advisories with params: {details: true}");
    }
    if (!fixed->is_array()) return notOurs(at + " (" + name + ") has a \"fixed\" that is no list");
    Advisory a{name, {}};
    for (const Json& line : *fixed) {
      auto f = fixOf(line);
      if (!f) return notOurs(at + " (" + name + ") has a fixed entry of another form");
      a.fixed.push_back(std::move(*f));
    }
    got.advisories.push_back(std::move(a));
  }
  for (auto& a : got.advisories) into->advisories.push_back(std::move(a));
  into->without_id += got.without_id;
  return {};
}

platform::Status ReadTrackerListFile(const std::string& path, const std::string& release,
                                     Advisories* into) {
  auto text = readFile(path);
  if (!text) return platform::Propagate(text);
  // Each entry's fixes for the release taken as the reader hands it over, in the list's
  // order; then the advisories in the order of their numbers: "DSA-999-1" before
  // "DSA-5380-1". A key is "DSA-N-R" or "DLA-N-R", so its second letter orders the prefixes.
  struct numbered {
    char prefix;
    long number, revision;
    size_t at;  // in taken
  };
  std::vector<numbered> order;
  std::vector<Advisory> taken;
  size_t fixes = 0;
  std::set<std::string> releases;  // while none is for the release: to tell why
  platform::StringReader in(std::move(*text));
  auto read = debian::ReadEveryTrackerEntry(
      in, [&](const std::string& key, const debian::TrackerEntry& entry) {
        numbered n{key[1], 0, 0, taken.size()};
        long* number = &n.number;
        for (char c : std::string_view(key).substr(4)) {  // both numbers, a dash between them
          if (c == '-') {
            number = &n.revision;
          } else {
            *number = *number * 10 + (c - '0');
          }
        }
        order.push_back(n);
        Advisory& adv = taken.emplace_back(Advisory{key, {}});
        for (const auto& f : entry.fixed) {
          if (f.release != release) {
            if (fixes == 0) releases.insert(f.release);
            continue;
          }
          ++fixes;
          adv.fixed.push_back({f.release, f.package, f.version, f.status});
        }
      });
  if (!read) {
    return Fail("could not read the tracker list " + Quote(path, kMaxQuotedName) + ": %w",
                read.error().error);
  }
  into->list_fixes += fixes;
  if (fixes == 0) into->list_releases.merge(releases);
  std::sort(order.begin(), order.end(), [](const numbered& x, const numbered& y) {
    return std::tie(x.prefix, x.number, x.revision) < std::tie(y.prefix, y.number, y.revision);
  });
  into->advisories.reserve(into->advisories.size() + order.size());
  for (const numbered& n : order) into->advisories.push_back(std::move(taken[n.at]));
  return {};
}

}  // namespace audit
