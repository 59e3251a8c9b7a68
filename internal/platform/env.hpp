// The process environment, behind a lookup that tests can replace.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform {

// Looks up an environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// The process's own environment.
std::optional<std::string> GetEnv(const char* name);

}  // namespace platform
