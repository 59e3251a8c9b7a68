#include "resource/dsa/source.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "platform/http/url.hpp"
#include "platform/text.hpp"
#include "resource/dsa/filter.hpp"

namespace dsa {

using platform::Fail;
using platform::Quote;
using platform::Result;

namespace {

std::string kindName(const requestValue& v) {
  switch (v.kind) {
    case requestValue::kNull:
      return "null";
    case requestValue::kString:
      return v.text.empty() ? "an empty string" : Quote(v.text);
    case requestValue::kNumber:
      return "a number";
    case requestValue::kBoolean:
      return "a boolean";
    case requestValue::kObject:
      return "an object";
    case requestValue::kArray:
      return "an array";
    default:
      return "nothing";
  }
}

platform::Unexpected<platform::Error> invalid(std::string_view member, std::string_view fault) {
  return Fail("invalid source: " + std::string(member) + ": " + std::string(fault));
}

// A member that sets something: null, like absence, leaves the default.
bool given(const requestValue& v) {
  return v.kind != requestValue::kAbsent && v.kind != requestValue::kNull;
}

// The members of "source" that hold settings, by name: the one list of them, which a get
// also names the settings from when it meets a member that is not one.
struct sourceMember {
  std::string_view name;
  requestValue sourceRequest::*value;
};
constexpr sourceMember kMembers[] = {
    {"versions", &sourceRequest::Versions},
    {"packages", &sourceRequest::Packages},
    {"feed", &sourceRequest::Feed},
    {"url", &sourceRequest::Url},
    {"tracker_url", &sourceRequest::TrackerUrl},
    {"ca_certs", &sourceRequest::CaCerts},
};

constexpr auto kMemberNames = [] {
  std::array<std::string_view, std::size(kMembers)> names;
  for (size_t i = 0; i < names.size(); ++i) names[i] = kMembers[i].name;
  return names;
}();

// The text of an https URL with a host, for member; the password of a URL is never shown,
// and a URL that does not parse is not shown at all.
Result<std::string> httpsUrl(std::string_view member, const requestValue& v) {
  constexpr std::string_view kWant = "want an https URL, got ";
  if (v.kind != requestValue::kString || v.text.empty()) {
    return invalid(member, std::string(kWant) + kindName(v));
  }
  auto parts = platform::ParseUrl(v.text);
  if (!parts) return invalid(member, "not a valid URL (" + parts.error().message() + ")");
  if (parts->scheme != "https" || !platform::StartsWithIgnoreCase(v.text, "https://")) {
    return invalid(member, std::string(kWant) + Quote(platform::RedactUrl(v.text), 200));
  }
  if (parts->host.empty() || v.text[8] == '/') {
    return invalid(member, "no host in " + Quote(platform::RedactUrl(v.text), 200));
  }
  return v.text;
}

// The certificates of ca_certs: a list of PEM texts, each one or more certificates. A text
// is never shown in a message (a private key pasted by mistake must not reach a build log).
Result<platform::TrustAnchors> caCerts(const sourceRequest& source) {
  if (source.CaCerts.kind != requestValue::kArray) {
    std::string got =
        source.CaCerts.kind == requestValue::kString ? "a string" : kindName(source.CaCerts);
    return invalid("ca_certs", "want a list of PEM texts, got " + got);
  }
  // Kinds and bounds first, so that nothing is parsed of a list that is refused for them.
  size_t bytes = 0;
  for (size_t i = 0; i < source.CaCertTexts.size(); ++i) {
    const requestValue& pem = source.CaCertTexts[i];
    std::string entry = "ca_certs[" + std::to_string(i) + "]";
    if (i == kMaxCaCerts) {
      return invalid(entry, "more than " + std::to_string(kMaxCaCerts) + " entries");
    }
    if (pem.kind != requestValue::kString || pem.text.empty()) {
      std::string got = pem.kind == requestValue::kString ? "an empty string" : kindName(pem);
      return invalid(entry, "want a PEM text, got " + got);
    }
    if ((bytes += pem.text.size()) > kMaxCaCertBytes) {
      return invalid(
          entry, "more than " + std::to_string(kMaxCaCertBytes >> 20) + " MiB of PEM text in all");
    }
  }
  platform::TrustAnchors anchors;
  for (size_t i = 0; i < source.CaCertTexts.size(); ++i) {
    if (auto ok = anchors.Add(source.CaCertTexts[i].text); !ok) {
      return invalid("ca_certs[" + std::to_string(i) + "]",
                     "not one or more PEM certificates: " + ok.error().message());
    }
  }
  return anchors;
}

}  // namespace

std::span<const std::string_view> sourceSettingNames() { return kMemberNames; }

void unknownMembers::Add(std::string name) {
  if (names.size() == kMaxUnknownNames) {
    ++more;
  } else if (std::find(names.begin(), names.end(), name) == names.end()) {
    names.push_back(std::move(name));
  }
}

bool sourceReader::key(string_t& k) {
  member_ = nullptr;
  if (depth_ != 1) return true;
  for (const sourceMember& m : kMembers) {
    if (platform::EqualsIgnoreCase(k, m.name)) member_ = &(into_.*m.value);
  }
  if (!member_) into_.Unknown.Add(k);
  return true;
}

requestValue* sourceReader::take() {
  if (depth_ == 1) return std::exchange(member_, nullptr);
  if (depth_ == 2 && list_) return &list_->emplace_back();
  return nullptr;
}

bool sourceReader::null() {
  // null leaves a member as it was; in the list of packages it is an entry.
  if (depth_ == 1) {
    member_ = nullptr;
  } else if (requestValue* into = take()) {
    into->kind = requestValue::kNull;
  }
  return true;
}

bool sourceReader::scalar(requestValue::Kind kind, std::string* text) {
  if (requestValue* into = take()) {
    into->kind = kind;
    into->text = text ? std::move(*text) : std::string();
  }
  return true;
}

bool sourceReader::open(requestValue::Kind kind) {
  if (depth_ == 0) {
    depth_ = 1;  // the source object itself
    return true;
  }
  requestValue* into = take();
  if (into) {
    into->kind = kind;
    into->text.clear();
  }
  if (depth_ == 1) {
    list_ = nullptr;
    if (kind == requestValue::kArray && into == &into_.Packages) list_ = &into_.PackageNames;
    if (kind == requestValue::kArray && into == &into_.CaCerts) list_ = &into_.CaCertTexts;
    if (list_) list_->clear();  // a later list replaces an earlier one
  }
  ++depth_;
  return true;
}

bool sourceReader::close() {
  if (--depth_ == 1) list_ = nullptr;
  return true;
}

Result<sourceOptions> readSourceOptions(const sourceRequest& source) {
  sourceOptions options;
  options.address = kDsaFeedUrl;

  if (const requestValue& v = source.Versions; given(v)) {
    if (v.kind == requestValue::kString && v.text == "advisory") {
      options.versions = sourceOptions::Versions::kAdvisory;
    } else if (v.kind != requestValue::kString || v.text != "day") {
      return invalid("versions", "want \"day\" or \"advisory\", got " + kindName(v));
    }
  }

  if (const requestValue& v = source.Packages; given(v)) {
    constexpr std::string_view kWant = "want a non-empty list of package names, got ";
    if (v.kind != requestValue::kArray)
      return invalid("packages", std::string(kWant) + kindName(v));
    if (source.PackageNames.empty()) return invalid("packages", std::string(kWant) + "[]");
    for (size_t i = 0; i < source.PackageNames.size(); ++i) {
      const requestValue& name = source.PackageNames[i];
      if (name.kind != requestValue::kString || name.text.empty()) {
        return invalid("packages[" + std::to_string(i) + "]",
                       "want a package name, got " + kindName(name));
      }
      if (!canMatchPackageName(name.text)) {
        return invalid("packages[" + std::to_string(i) + "]",
                       Quote(name.text) + " can never match a source package name");
      }
      options.packages.push_back(name.text);
    }
  }

  if (const requestValue& v = source.Feed; given(v)) {
    if (v.kind == requestValue::kString && v.text == "dla") {
      options.feed = sourceOptions::Feed::kDla;
      options.address = kDlaFeedUrl;
    } else if (v.kind != requestValue::kString || v.text != "dsa") {
      return invalid("feed", "want \"dsa\" or \"dla\", got " + kindName(v));
    }
  }

  if (given(source.Url)) {
    auto url = httpsUrl("url", source.Url);
    if (!url) return platform::Propagate(url);
    options.address = std::move(*url);
  }
  if (given(source.TrackerUrl)) {
    auto url = httpsUrl("tracker_url", source.TrackerUrl);
    if (!url) return platform::Propagate(url);
    options.tracker = std::move(*url);
  }
  if (given(source.CaCerts)) {
    auto anchors = caCerts(source);
    if (!anchors) return platform::Propagate(anchors);
    options.ca_certs = std::move(*anchors);
  }
  return options;
}

}  // namespace dsa
