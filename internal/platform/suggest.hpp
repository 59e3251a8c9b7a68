// The name that a misspelt one most likely meant, for "did you mean" hints.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace platform {

// The name among known that given is near, if any: the same name with letters in another
// ASCII case or with '-' for '_', or one within a small edit distance (insertions,
// deletions, substitutions and swaps of two neighbours, a third of given's length at most,
// and at least one). Of several, the nearest; of equally near ones, the first in known.
std::optional<std::string_view> NearestName(std::string_view given,
                                            std::span<const std::string_view> known);

}  // namespace platform
