// Which Debian release a root file system is: VERSION_CODENAME of its os-release.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "debian/rootfs.hpp"
#include "platform/error.hpp"

namespace debian {

// The value of key in an os-release text (lines KEY=VALUE, the value bare or in single or
// double quotes, with "\" escaping in double quotes; "#" lines are comments); nothing when
// the key is absent or empty. A line of another form fails.
platform::Result<std::optional<std::string>> OsReleaseValue(std::string_view text,
                                                            std::string_view key,
                                                            const std::string& name);

// VERSION_CODENAME of root's /etc/os-release, or /usr/lib/os-release where that is absent.
// Fails when neither is there, or neither names a codename (testing and unstable may not):
// the release then has to be named.
platform::Result<std::string> ReadRelease(const RootFs& root);

}  // namespace debian
