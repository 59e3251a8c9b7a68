#include "resource/dsa/title.hpp"

#include "platform/text.hpp"

namespace dsa {

using platform::IsBlank;
using platform::IsDigit;

namespace {

bool isLowerOrDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z'); }

// The word that starts at or after at, moving at past it; empty at the end of the text.
std::string_view nextWord(std::string_view text, size_t& at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  size_t from = at;
  while (at < text.size() && !IsBlank(text[at])) ++at;
  return text.substr(from, at - from);
}

// One or more digits, the whole of text.
bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// Debian's rule for source package names.
bool isPackageName(std::string_view word) {
  if (word.size() < 2 || !isLowerOrDigit(word[0])) return false;
  for (char c : word) {
    if (!isPackageNameCharacter(c)) return false;
  }
  return true;
}

}  // namespace

bool isPackageNameCharacter(char c) {
  return isLowerOrDigit(c) || c == '+' || c == '-' || c == '.';
}

std::optional<advisoryId> parseAdvisoryId(std::string_view id) {
  if (!id.starts_with("DSA-") && !id.starts_with("DLA-")) return std::nullopt;
  std::string_view rest = id.substr(4);
  std::string_view number = rest, revision;
  if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
    number = rest.substr(0, dash);
    revision = rest.substr(dash + 1);
    if (!allDigits(revision)) return std::nullopt;
  }
  if (!allDigits(number)) return std::nullopt;
  return advisoryId{std::string(id)};
}

advisoryTitle parseTitle(std::string_view title) {
  advisoryTitle parts;
  size_t at = 0;
  parts.id = parseAdvisoryId(nextWord(title, at));
  if (!parts.id) return parts;
  if (std::string_view word = nextWord(title, at); isPackageName(word)) {
    parts.package = std::string(word);
  }
  return parts;
}

}  // namespace dsa
