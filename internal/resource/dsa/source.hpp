// The resource's settings, the opt-in members of a request's "source": which versions a
// check reports, which packages count, which feed is read, and where a get finds the
// tracker's list.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/json.hpp"
#include "platform/tls/anchors.hpp"

namespace dsa {

// One value of the request as the request reader keeps it: its JSON kind and, for a
// string, its text. Arrays and objects are kept as their kind only.
struct requestValue {
  enum Kind { kAbsent, kNull, kString, kNumber, kBoolean, kObject, kArray } kind = kAbsent;
  std::string text;
};

// The names of an object's members that are not settings, as they came, each once: the first
// kMaxUnknownNames of them, and a count of the members past those (repeats and all), so that
// a request of a great many such members costs neither memory nor a line for each.
struct unknownMembers {
  std::vector<std::string> names;
  size_t more = 0;
  void Add(std::string name);
};
inline constexpr size_t kMaxUnknownNames = 100;

// The members of "source" that the settings are read from, as the request gave them; every
// other member is ignored but for its name, and a source that is not an object is ignored.
// A null member, like an absent one, leaves the setting at its default (or at an earlier
// value of the same member).
struct sourceRequest {
  requestValue Versions, Packages, Feed, Url, TrackerUrl, CaCerts;
  std::vector<requestValue> PackageNames;  // the entries, when Packages is an array
  std::vector<requestValue> CaCertTexts;   // the entries, when CaCerts is an array
  unknownMembers Unknown;                  // the names of the other members
};

// The names of the settings of "source", as the reader matches them.
std::span<const std::string_view> sourceSettingNames();

// Fills a sourceRequest from the JSON events of one "source" object, from its start_object
// through its end_object, as the request reader hands them over. Members are matched by
// name like the request's own, without regard to ASCII case; a later value of a member
// replaces an earlier one, and a later "source" object adds to an earlier one. Values of
// any kind are kept with their kind and never refuse the request: they are judged by
// readSourceOptions, where they are used.
class sourceReader : public platform::JsonSax {
 public:
  explicit sourceReader(sourceRequest& into) : into_(into) {}

  // Whether the object is still open: the reader wants the next event too.
  bool open() const { return depth_ > 0; }

  bool null() override;
  bool boolean(bool) override { return scalar(requestValue::kBoolean); }
  bool number_integer(number_integer_t) override { return scalar(requestValue::kNumber); }
  bool number_unsigned(number_unsigned_t) override { return scalar(requestValue::kNumber); }
  bool number_float(number_float_t, const string_t&) override {
    return scalar(requestValue::kNumber);
  }
  bool binary(binary_t&) override { return scalar(requestValue::kNumber); }
  bool string(string_t& s) override { return scalar(requestValue::kString, &s); }
  bool start_object(std::size_t) override { return open(requestValue::kObject); }
  bool start_array(std::size_t) override { return open(requestValue::kArray); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override;
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // The place of the value that starts now: a member of the source, an entry of one of its
  // lists, or nothing that is kept.
  requestValue* take();
  bool scalar(requestValue::Kind kind, std::string* text = nullptr);
  bool open(requestValue::Kind kind);
  bool close();

  sourceRequest& into_;
  size_t depth_ = 0;                // 1: the members of the source; 2: inside one of them
  requestValue* member_ = nullptr;  // the member whose value comes next, when kept
  std::vector<requestValue>* list_ = nullptr;  // the list whose entries depth 2 holds
};

struct sourceOptions {
  enum class Versions { kDay, kAdvisory } versions = Versions::kDay;
  std::vector<std::string> packages;                 // glob patterns; empty: every package
  enum class Feed { kDsa, kDla } feed = Feed::kDsa;  // which feed address holds
  std::string address;                               // the feed's full address
  // The full address of the tracker's list for a get's details, from tracker_url; empty:
  // each advisory's default list, by its prefix (defaultTrackerUrl).
  std::string tracker;
  platform::TrustAnchors ca_certs;  // trusted beside the system's store; empty: none

  // The prefix of the feed's ids, whatever url reads: the name under which a get writes the
  // tracker's list of them.
  std::string prefix() const { return feed == Feed::kDla ? "DLA" : "DSA"; }
};

// The feeds: the Debian Security Advisories, with the long descriptions (the default), and
// the LTS advisories, for feed "dla".
inline constexpr const char* kDsaFeedUrl = "https://www.debian.org/security/dsa-long";
inline constexpr const char* kDlaFeedUrl = "https://www.debian.org/lts/security/dla-long";

// Bounds on ca_certs, far above any company's CAs, so that a request cannot make every
// connection parse a great many certificates.
inline constexpr size_t kMaxCaCerts = 100;
inline constexpr size_t kMaxCaCertBytes = 1u << 20;

// The settings of a request, or an error "invalid source: <member>: <fault>".
platform::Result<sourceOptions> readSourceOptions(const sourceRequest& source);

}  // namespace dsa
