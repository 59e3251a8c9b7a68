// The audit's inputs: advisories.json files (nlohmann's parser, whole file) and tracker
// lists (the tracker reader, over the file read whole).
#include "audit/fixes.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <istream>
#include <optional>
#include <streambuf>
#include <string_view>

#include "debian/tracker.hpp"
#include "platform/io.hpp"
#include "platform/json.hpp"

namespace audit {

using platform::Fail;
using platform::Json;
using platform::kMaxQuotedName;
using platform::Quote;

namespace {

// A get writes a few dozen advisories, the tracker's lists are a few megabytes: every input
// within these, which keep the audit's memory bounded on any input however it is shaped.
constexpr size_t kMaxInputFile = 64u << 20;
constexpr size_t kMaxInputBytes = 128u << 20;  // of all inputs together
constexpr size_t kMaxInputs = 256;
// What the advisories, fixes and release names kept may hold in all, counted as their
// bytes and kHeldItemCost more for each (the room of its structure beside its text). The
// published lists together count about 1 MiB for any release.
constexpr size_t kMaxHeld = 32u << 20;
constexpr size_t kHeldItemCost = 160;
// The longest string or number of an advisories file, with the blanks after it: what the
// JSON parser holds of one token (a get's longest value is a description of a few KiB).
constexpr size_t kMaxToken = 4u << 20;

// An input file, read as it arrives, within the bounds of its own and of all inputs.
class InputFile : public platform::Reader {
 public:
  InputFile(std::string shown, Advisories* into) : shown_(std::move(shown)), into_(into) {}
  ~InputFile() override {
    if (fd_ >= 0) close(fd_);
  }

  platform::Status Open(const std::string& path) {
    if (++into_->inputs > kMaxInputs) {
      return Fail("more than " + std::to_string(kMaxInputs) + " advisories files and lists");
    }
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0)
      return platform::Unexpected(platform::SystemError("could not open " + shown_, errno));
    struct stat st = {};
    if (fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
      return Fail("could not read " + shown_ + ": it is a directory");
    }
    return {};
  }

  platform::Result<size_t> Read(char* buf, size_t size) override {
    auto n = platform::FdReader(fd_).Read(buf, size);
    if (!n) return Fail("could not read " + shown_ + ": %w", n.error());
    read_ += *n;
    into_->input_bytes += *n;
    if (read_ > kMaxInputFile) {
      return Fail("could not read " + shown_ + ": larger than " + std::to_string(kMaxInputFile) +
                  " bytes");
    }
    if (into_->input_bytes > kMaxInputBytes) {
      return Fail("could not read " + shown_ + ": the advisories files and lists are larger than " +
                  std::to_string(kMaxInputBytes) + " bytes together");
    }
    return n;
  }

 private:
  std::string shown_;
  Advisories* into_;
  int fd_ = -1;
  size_t read_ = 0;
};

// A stream over a Reader for nlohmann's parser; a failure of the reader is kept for the
// message and ends the input.
class ReaderBuf : public std::streambuf {
 public:
  ReaderBuf(platform::Reader& in, std::string shown) : in_(in), shown_(std::move(shown)) {}
  const std::optional<platform::Error>& failed() const { return failed_; }

 protected:
  int_type underflow() override {
    if (failed_) return traits_type::eof();
    auto n = in_.Read(buf_, sizeof buf_);
    if (!n) failed_ = n.error();
    if (n && !span_.Add(std::string_view(buf_, *n), kMaxToken)) {
      failed_ = platform::Error(shown_ + " is not an advisories.json that a get writes: a value " +
                                "or a run of blanks is longer than " +
                                std::to_string(kMaxToken >> 20) + " MiB");
    }
    if (failed_ || *n == 0) return traits_type::eof();
    setg(buf_, buf_, buf_ + *n);
    return traits_type::to_int_type(buf_[0]);
  }

 private:
  platform::Reader& in_;
  std::string shown_;
  char buf_[64 << 10];
  platform::JsonTokenSpan span_;
  std::optional<platform::Error> failed_;
};

platform::Status hold(Advisories* into, size_t bytes) {
  into->held += bytes + kHeldItemCost;
  if (into->held <= kMaxHeld) return {};
  return Fail(
      "the advisories files and lists hold more advisories and fixes than the audit "
      "keeps (" +
      std::to_string(kMaxHeld >> 20) + " MiB counted)");
}

platform::Status nameRelease(Advisories* into, const std::string& release) {
  if (into->releases.contains(release)) return {};
  if (auto ok = hold(into, release.size()); !ok) return ok;
  into->releases.insert(release);
  return {};
}

// The events of an advisories.json, kept as they arrive: of each entry its id and its
// fixes for the release, nothing else. A get writes
//   [{"title":…,"advisory":"DSA-5380-1"|null,…,"fixed":[{"release","package",
//     "version"|"status","note"?}]|null}]
// and any other member, at any depth, is passed over.
class AdvisoriesSax : public platform::JsonSax {
 public:
  AdvisoriesSax(const std::string& release, Advisories* into) : release_(release), into_(into) {}

  std::optional<std::string> failure;  // why the file is not one a get writes, or another error
  bool not_ours = true;                // of failure
  std::optional<std::string> syntax;   // the parser's message
  size_t entries = 0;

  bool null() override { return scalar(kNull, nullptr); }
  bool boolean(bool) override { return scalar(kOther, nullptr); }
  bool number_integer(number_integer_t) override { return scalar(kOther, nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar(kOther, nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar(kOther, nullptr); }
  bool binary(binary_t&) override { return scalar(kOther, nullptr); }
  bool string(string_t& v) override { return scalar(kString, &v); }
  bool key(string_t& k) override {
    key_ = k;
    return true;
  }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    syntax = platform::CleanJsonParserMessage(e.what());
    return false;
  }

 private:
  enum Kind { kNull, kString, kOther };
  // Where the parser is: the top array, an entry, an entry's "fixed", one fixed entry;
  // anything deeper or elsewhere is skipped.
  enum Place { kTop, kEntry, kFixedList, kFix, kSkipped };

  bool fail(std::string why, bool not_ours_ = true) {
    failure = std::move(why);
    not_ours = not_ours_;
    return false;
  }
  std::string at() const { return "entry " + std::to_string(entries); }

  bool scalar(Kind kind, string_t* v) {
    if (stack_.empty()) return fail("not an array");
    switch (stack_.back()) {
      case kTop:
        ++entries;
        return fail(at() + " is not an object");
      case kEntry:
        if (key_ == "advisory") {
          has_id_ = true;
          id_null_ = kind == kNull;
          id_ok_ = kind == kString && !v->empty();
          if (id_ok_) id_ = std::move(*v);
        } else if (key_ == "fixed") {
          has_fixed_ = true;
          fixed_kind_ = kFixedNotList;
        }
        return true;
      case kFixedList:
        fixed_kind_ = kFixedOther;  // an entry that is no object
        return true;
      case kFix: {
        std::string* into = key_ == "release"   ? &fix_.release
                            : key_ == "package" ? &fix_.package
                            : key_ == "version" ? &fix_.version
                            : key_ == "status"  ? &fix_.status
                                                : nullptr;
        if (into) *into = kind == kString ? std::move(*v) : std::string();
        return true;
      }
      case kSkipped:
        return true;
    }
    return true;
  }

  bool open(bool object) {
    if (stack_.empty()) {
      if (object) return fail("not an array");
      stack_.push_back(kTop);
      return true;
    }
    Place in = stack_.back();
    if (in == kTop) {
      ++entries;
      if (!object) return fail(at() + " is not an object");
      has_id_ = id_null_ = id_ok_ = has_fixed_ = false;
      fixed_kind_ = kFixedGood;
      id_.clear();
      fixes_.clear();
      stack_.push_back(kEntry);
      return true;
    }
    if (in == kEntry && key_ == "advisory") {
      has_id_ = true;
      id_null_ = id_ok_ = false;
    }
    if (in == kEntry && key_ == "fixed") {
      has_fixed_ = true;
      if (object) {
        fixed_kind_ = kFixedNotList;
      } else {
        stack_.push_back(kFixedList);
        return true;
      }
    }
    if (in == kFixedList) {
      if (object) {
        fix_ = Fix();
        stack_.push_back(kFix);
        return true;
      }
      fixed_kind_ = kFixedOther;
    }
    stack_.push_back(kSkipped);
    return true;
  }

  bool close() {
    Place was = stack_.back();
    stack_.pop_back();
    if (was == kFix) return endFix();
    if (was == kEntry) return endEntry();
    return true;
  }

  bool endFix() {
    bool version = !fix_.version.empty(), status = !fix_.status.empty();
    if (fix_.release.empty() || fix_.package.empty() || version == status) {
      fixed_kind_ = kFixedOther;
      return true;
    }
    if (fixed_kind_ != kFixedGood) return true;
    if (fix_.release != release_) {
      if (auto ok = nameRelease(into_, fix_.release); !ok) return fail(ok.error().message(), false);
      return true;
    }
    size_t size =
        fix_.release.size() + fix_.package.size() + fix_.version.size() + fix_.status.size();
    if (auto ok = hold(into_, size); !ok) return fail(ok.error().message(), false);
    fixes_.push_back(std::move(fix_));
    return true;
  }

  bool endEntry() {
    if (!has_id_) return fail(at() + " has no \"advisory\"");
    if (id_null_) {
      ++into_->without_id;  // a title without an id: the get had no advisory to detail
      return true;
    }
    if (!id_ok_) return fail(at() + " has an \"advisory\" that is not a text");
    if (!has_fixed_) {
      return fail(id_ + " has no fixed versions: get the advisories with params: {details: true}",
                  false);
    }
    if (fixed_kind_ == kFixedNotList) {
      return fail(at() + " (" + id_ + ") has a \"fixed\" that is no list");
    }
    if (fixed_kind_ == kFixedOther) {
      return fail(at() + " (" + id_ + ") has a fixed entry of another form");
    }
    if (auto ok = hold(into_, id_.size()); !ok) return fail(ok.error().message(), false);
    if (!fixes_.empty()) {
      if (auto ok = nameRelease(into_, release_); !ok) return fail(ok.error().message(), false);
    }
    into_->advisories.push_back({std::move(id_), std::move(fixes_)});
    fixes_ = {};
    return true;
  }

  enum FixedKind { kFixedGood, kFixedNotList, kFixedOther };

  const std::string& release_;
  Advisories* into_;
  std::vector<Place> stack_;
  std::string key_;
  // Of the entry being read.
  bool has_id_ = false, id_null_ = false, id_ok_ = false, has_fixed_ = false;
  FixedKind fixed_kind_ = kFixedGood;
  std::string id_;
  std::vector<Fix> fixes_;
  Fix fix_;
};

// Orders "DSA-999-1" before "DSA-5380-1": the numbers of keys, which have no leading zeros,
// compared by their length first, whatever their size.
bool numberedBefore(std::string_view x, std::string_view y) {
  auto parts = [](std::string_view key) {
    std::string_view numbers = key.substr(4);
    size_t dash = numbers.find('-');
    return std::array<std::string_view, 2>{numbers.substr(0, dash), numbers.substr(dash + 1)};
  };
  if (x[1] != y[1]) return x[1] < y[1];  // "DLA" before "DSA"
  auto a = parts(x), b = parts(y);
  for (size_t i = 0; i < 2; ++i) {
    if (a[i].size() != b[i].size()) return a[i].size() < b[i].size();
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

}  // namespace

platform::Status ReadAdvisoriesFile(const std::string& path, const std::string& release,
                                    Advisories* into) {
  std::string shown = Quote(path, kMaxQuotedName);
  InputFile in(shown, into);
  if (auto ok = in.Open(path); !ok) return ok;
  ReaderBuf buf(in, shown);
  std::istream stream(&buf);
  size_t before = into->advisories.size(), without_before = into->without_id;
  AdvisoriesSax sax(release, into);
  bool ok = Json::sax_parse(stream, &sax, Json::input_format_t::json, /*strict=*/true);
  if (ok && sax.entries > 0) return {};
  if (ok) {
    sax.failure = "it holds no entry at all, so nothing is checked";
    sax.not_ours = false;
  }
  into->advisories.resize(before);
  into->without_id = without_before;
  if (buf.failed()) return platform::Unexpected(*buf.failed());
  if (sax.failure && !sax.not_ours) return Fail(shown + ": " + *sax.failure);
  std::string why = sax.failure ? *sax.failure : sax.syntax.value_or("invalid JSON");
  return Fail(shown + " is not an advisories.json that a get writes: " + why);
}

platform::Status ReadTrackerListFile(const std::string& path, const std::string& release,
                                     Advisories* into) {
  std::string shown = Quote(path, kMaxQuotedName);
  InputFile in(shown, into);
  if (auto ok = in.Open(path); !ok) return ok;
  // Each entry's fixes for the release taken as the reader hands it over, in the list's
  // order; then the advisories in the order of their numbers.
  size_t before = into->advisories.size();
  size_t fixes = 0;
  std::set<std::string> releases;   // while none is for the release: to tell why
  std::vector<std::string> unread;  // lines of the release that cannot be read
  auto read = debian::ReadEveryTrackerEntry(
      in, [&](const std::string& key, const debian::TrackerEntry& entry) -> platform::Status {
        if (auto ok = hold(into, key.size()); !ok) return ok;
        Advisory adv{key, {}};
        for (const auto& u : entry.unread) {
          // A release line of the audited release that cannot be read could be its fix.
          if (u.release.empty() || u.release == release) {
            return Fail("line " + std::to_string(u.line) + " (the entry of " + key +
                        ") is a release line that cannot be read");
          }
        }
        for (const auto& f : entry.fixed) {
          if (f.release != release) {
            if (auto ok = nameRelease(into, f.release); !ok) return ok;
            if (fixes == 0) releases.insert(f.release);
            continue;
          }
          if (auto ok = hold(into, f.package.size() + f.version.size() + f.status.size()); !ok) {
            return ok;
          }
          ++fixes;
          adv.fixed.push_back({f.release, f.package, f.version, f.status});
        }
        if (!adv.fixed.empty()) {
          if (auto ok = nameRelease(into, release); !ok) return ok;
        }
        into->advisories.push_back(std::move(adv));
        return {};
      });
  if (!read) {
    into->advisories.resize(before);
    // The bounds of the input are the file's own failure.
    if (read.error().stage == debian::TrackerListError::kBody) {
      const std::string& m = read.error().message();
      if (m.starts_with("could not read " + shown)) return Fail(m);
    }
    return Fail("could not read the tracker list " + shown + ": %w", read.error().error);
  }
  into->list_fixes += fixes;
  if (fixes == 0) into->list_releases.merge(releases);
  std::stable_sort(into->advisories.begin() + before, into->advisories.end(),
                   [](const Advisory& x, const Advisory& y) { return numberedBefore(x.id, y.id); });
  return {};
}

}  // namespace audit
