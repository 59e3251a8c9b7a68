// The resource's settings, the opt-in members of a request's "source": which versions a
// check reports, which packages count, and which feed is read.
#pragma once

#include <string>
#include <vector>

#include "platform/error.hpp"

namespace dsa {

// One value of the request as the request reader keeps it: its JSON kind and, for a
// string, its text. Arrays and objects are kept as their kind only.
struct requestValue {
  enum Kind { kAbsent, kNull, kString, kNumber, kBoolean, kObject, kArray } kind = kAbsent;
  std::string text;
};

// The members of "source" that the settings are read from, as the request gave them; every
// other member, and a source that is not an object, is ignored. A null member, like an
// absent one, leaves the setting at its default (or at an earlier value of the same member).
struct sourceRequest {
  requestValue Versions, Packages, Feed, Url;
  std::vector<requestValue> PackageNames;  // the entries, when Packages is an array
};

struct sourceOptions {
  enum class Versions { kDay, kAdvisory } versions = Versions::kDay;
  std::vector<std::string> packages;  // glob patterns; empty: every package
  // The feed's address; empty for the built-in one (the DSA feed).
  std::string address;
  // Whether any setting was given: only then does a get add what the settings bring to
  // its files, so that a resource without settings writes exactly what it always wrote.
  bool any = false;
};

// The LTS feed, for feed "dla".
inline constexpr const char* kDlaFeedUrl = "https://www.debian.org/lts/security/dla-long";

// The settings of a request, or an error "invalid source: <member>: <fault>".
platform::Result<sourceOptions> readSourceOptions(const sourceRequest& source);

}  // namespace dsa
