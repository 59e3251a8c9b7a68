#include "debian/tracker.hpp"

#include <cstring>
#include <optional>

#include "platform/text.hpp"

namespace debian {

using platform::Fail;
using platform::IsDigit;
using platform::IsLetter;
using platform::IsSpaceOrTab;
using platform::Result;

namespace {

std::string_view skipBlanks(std::string_view s) {
  size_t at = 0;
  while (at < s.size() && IsSpaceOrTab(s[at])) ++at;
  return s.substr(at);
}

// Whether s holds a blank or the byte c. Called for every word of every line: a plain loop,
// where find_first_of searches the text once for each byte of its set.
bool hasBlankOr(std::string_view s, char c) {
  for (char x : s) {
    if (IsSpaceOrTab(x) || x == c) return true;
  }
  return false;
}

// The word at the start of s (up to a blank), s moved past it.
std::string_view takeWord(std::string_view& s) {
  size_t at = 0;
  while (at < s.size() && !IsSpaceOrTab(s[at])) ++at;
  std::string_view word = s.substr(0, at);
  s = skipBlanks(s.substr(at));
  return word;
}

// "29 Mar 2023" or "1 Apr 2005".
bool isHeadDate(std::string_view s) {
  size_t at = 0;
  while (at < s.size() && at < 2 && IsDigit(s[at])) ++at;
  if (at == 0 || s.size() != at + 9 || s[at] != ' ' || s[at + 4] != ' ') return false;
  for (size_t i = at + 1; i < at + 4; ++i) {
    if (!IsLetter(s[i])) return false;
  }
  for (size_t i = at + 5; i < at + 9; ++i) {
    if (!IsDigit(s[i])) return false;
  }
  return true;
}

// Whether id has one of the forms of parseAdvisoryId; when it has, its key is written into
// key, if given. Checked without copying: heads are many, and most are not wanted.
bool keyOf(std::string_view id, std::string* key) {
  if (!id.starts_with("DSA-") && !id.starts_with("DLA-")) return false;
  std::string_view number = id.substr(4), revision = "1";  // no revision: the first
  if (size_t dash = number.find('-'); dash != std::string_view::npos) {
    revision = number.substr(dash + 1);
    number = number.substr(0, dash);
  }
  for (std::string_view digits : {number, revision}) {
    if (digits.empty()) return false;
    for (char c : digits) {
      if (!IsDigit(c)) return false;
    }
  }
  if (key) {
    auto noZeros = [](std::string_view digits) {
      size_t zeros = 0;
      while (zeros + 1 < digits.size() && digits[zeros] == '0') ++zeros;
      return digits.substr(zeros);
    };
    key->assign(id, 0, 4);
    key->append(noZeros(number));
    key->push_back('-');
    key->append(noZeros(revision));
  }
  return true;
}

TrackerLine parseHead(std::string_view s) {
  TrackerLine line;
  size_t close = s.find(']');
  if (s[0] != '[' || close == std::string_view::npos || !isHeadDate(s.substr(1, close - 1))) {
    return line;
  }
  std::string_view rest = s.substr(close + 1);
  if (rest.empty() || !IsSpaceOrTab(rest[0])) return line;
  rest = skipBlanks(rest);
  std::string_view title = rest;
  std::string_view id = takeWord(rest);
  if (!keyOf(id, nullptr)) return line;
  line.kind = TrackerLine::kHead;
  line.id = id;
  line.date = s.substr(1, close - 1);
  line.title = title;
  return line;
}

TrackerLine parseCves(std::string_view s) {
  TrackerLine line;
  if (s.back() != '}') return line;
  std::string_view inside = skipBlanks(s.substr(1, s.size() - 2));
  while (!inside.empty()) {
    std::string_view word = takeWord(inside);
    for (char c : word) {
      if (c == '{' || c == '}') return {};
    }
    line.cves.push_back(word);
  }
  line.kind = TrackerLine::kCves;
  return line;
}

// "[bullseye] - xorg-server 2:1.20.11-1+deb11u6", "[lenny] - vlc <not-affected> (reason)".
TrackerLine parseFixed(std::string_view s) {
  TrackerLine line;
  size_t close = s.find(']');
  if (close == std::string_view::npos || close == 1) return line;
  line.release = s.substr(1, close - 1);
  if (hasBlankOr(line.release, '[')) return {};
  std::string_view rest = skipBlanks(s.substr(close + 1));
  if (takeWord(rest) != "-") return {};
  line.package = takeWord(rest);
  if (line.package.empty() || rest.empty()) return {};
  if (rest[0] != '<') {
    line.version = takeWord(rest);
  } else {
    size_t end = rest.find('>');
    if (end == std::string_view::npos || end == 1) return {};
    line.status = rest.substr(1, end - 1);
    if (hasBlankOr(line.status, '<')) return {};
    rest = skipBlanks(rest.substr(end + 1));
  }
  // A reason for a marker, or a remark on a version ("bug #365910; medium").
  if (!rest.empty()) {
    if (rest[0] != '(' || rest.back() != ')') return {};
    line.note = rest.substr(1, rest.size() - 2);
  }
  line.kind = TrackerLine::kFixed;
  return line;
}

}  // namespace

TrackerLine ParseTrackerLine(std::string_view s) {
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  while (!s.empty() && IsSpaceOrTab(s.back())) s.remove_suffix(1);
  if (s.empty()) return {};
  if (!IsSpaceOrTab(s[0])) return s[0] == '[' ? parseHead(s) : TrackerLine{};
  s = skipBlanks(s);
  switch (s[0]) {
    case '{':
      return parseCves(s);
    case '[':
      return parseFixed(s);
    default:
      TrackerLine line;
      if (s.starts_with("NOTE:")) line.kind = TrackerLine::kNote;
      return line;
  }
}

std::string TrackerDay(std::string_view date) {
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (!isHeadDate(date)) return {};
  size_t space = date.find(' ');
  size_t month = kMonths.find(date.substr(space + 1, 3));
  if (month == std::string_view::npos || month % 3 != 0) return {};
  std::string day = std::string(date.substr(space + 5, 4)) + "-";
  day += static_cast<char>('0' + (month / 3 + 1) / 10);
  day += static_cast<char>('0' + (month / 3 + 1) % 10);
  day += '-';
  if (space == 1) day += '0';
  day.append(date, 0, space);
  return day;
}

std::string TrackerKey(std::string_view id) {
  std::string key;
  if (!keyOf(id, &key)) key.clear();
  return key;
}

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// What a line of a wanted entry counts toward kMaxTrackerDetails. Counted before the line is
// parsed: the parse holds a view of each word as well.
size_t heldCost(std::string_view s) {
  size_t words = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!IsSpaceOrTab(s[i]) && (i == 0 || IsSpaceOrTab(s[i - 1]))) ++words;
  }
  return s.size() + words * kTrackerWordCost;
}

// Keeps the wanted entries of the lines handed to it, one at a time; with no set of
// wanted keys, every entry; with take, hands each entry over once it is whole instead.
class listReader {
 public:
  listReader(const std::unordered_set<std::string>* wanted, const TrackerEntryFn* take)
      : wanted_(wanted), take_(take) {}
  // The entries of the heads dated day are kept too, and the heads of those kept handed to
  // heads, if given.
  void keepDay(std::string_view day, std::vector<TrackerHead>* heads) {
    day_ = day;
    kept_heads_ = heads;
  }

  // The next line, without its line feed.
  platform::Status line(std::string_view whole) {
    ++number_;
    std::string_view s = whole;
    if (number_ == 1 && s.starts_with(kUtf8Bom)) s.remove_prefix(kUtf8Bom.size());
    // Before any test of the line: "\r" alone is a blank line, as "" is.
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    if (s.empty()) return {};
    if (!IsSpaceOrTab(s[0])) {
      // Notes and comments at the margin ("begin claimed by …") are passed over, and the
      // entry goes on after them.
      if (s[0] != '[') return {};
      // A line that begins as a head does ends the entry before it, a head that cannot be
      // read too: the indented lines after it are its own, and must not be credited to
      // another advisory.
      if (auto ok = end(); !ok) return ok;
      TrackerLine head = ParseTrackerLine(s);
      if (head.kind != TrackerLine::kHead) return {};
      heads_ = true;
      if (wanted_ && wanted_->empty() && day_.empty()) return {};
      if (!keyOf(head.id, &key_)) return {};
      bool dated = !day_.empty() && TrackerDay(head.date) == day_;
      if (wanted_ && !wanted_->contains(key_) && !dated) return {};
      if (take_) {
        auto [at, added] = taken_.insert(key_);
        if (!added) return {};
        scratch_.cves.clear();  // their room kept for the next entry
        scratch_.fixed.clear();
        scratch_.unread.clear();
        current_ = &scratch_;
        current_key_ = &*at;
        return checkText(whole, s);
      }
      auto [at, added] = entries_.try_emplace(key_);
      if (!added) return {};
      current_ = &at->second;
      current_key_ = &at->first;
      if (auto ok = hold(heldCost(s), number_); !ok) return ok;
      if (auto ok = checkText(whole, s); !ok) return ok;
      if (kept_heads_) kept_heads_->push_back({key_, std::string(head.title), dated});
      return {};
    }
    if (!current_) return {};  // the lines of entries nobody wants are not looked at
    if (auto ok = hold(heldCost(s), number_); !ok) return ok;
    if (auto ok = checkText(whole, s); !ok) return ok;
    TrackerLine l = ParseTrackerLine(s);
    if (l.kind == TrackerLine::kCves) {
      for (std::string_view cve : l.cves) current_->cves.emplace_back(cve);
    } else if (l.kind == TrackerLine::kFixed) {
      current_->fixed.push_back({std::string(l.release), std::string(l.package),
                                 std::string(l.version), std::string(l.status),
                                 std::string(l.note)});
    } else if (l.kind == TrackerLine::kOther) {
      std::string_view text = skipBlanks(s);
      if (text[0] == '[') {
        size_t close = text.find(']');
        current_->unread.push_back({number_, close == std::string_view::npos
                                                 ? ""
                                                 : std::string(text.substr(1, close - 1))});
      }
    }
    return {};
  }

  // Whether a line that begins with first, and has grown past the bound, is still to be
  // read whole: it is an indented line of a wanted entry, which must never be dropped.
  bool keepsWhole(char first) const { return current_ && IsSpaceOrTab(first); }

  // Whether the line still arriving, read whole so far to size bytes, can yet be held: its
  // bytes alone must fit in what is left of the bound.
  platform::Status fits(size_t size) const {
    if (size <= kMaxTrackerDetails - held_) return {};
    return pastBound(number_ + 1);
  }

  // A line past the bound, passed over unread; first is its first byte.
  platform::Status passOver(char first) {
    ++number_;
    if (first == '[') return end();
    return {};
  }

  // The entry being read is over: handed to take, if any, which keeps nothing of ours, so
  // that the bound then holds for each entry alone.
  platform::Status end() {
    platform::Status taken;
    if (take_ && current_) {
      taken = (*take_)(*current_key_, *current_);
      held_ = 0;
    }
    current_ = nullptr;
    return taken;
  }

  bool heads() const { return heads_; }
  TrackerEntries take() { return std::move(entries_); }

 private:
  // Everything a wanted entry holds ends up in JSON text, which must be UTF-8.
  platform::Status checkText(std::string_view whole, std::string_view s) const {
    size_t bad = platform::InvalidUtf8At(s);
    if (bad == std::string_view::npos) return {};
    std::string byte;
    platform::AppendHexEscape(byte, static_cast<unsigned char>(s[bad]));
    size_t column = static_cast<size_t>(s.data() - whole.data()) + bad + 1;
    return Fail("line " + std::to_string(number_) + " of the list (the entry of " + *current_key_ +
                ") is not UTF-8: invalid byte " + byte + " at column " + std::to_string(column));
  }

  // Counts cost toward the bound; past it, fails naming the line and the entry.
  platform::Status hold(size_t cost, size_t number) {
    if (cost > kMaxTrackerDetails - held_) return pastBound(number);
    held_ += cost;
    return {};
  }
  platform::Status pastBound(size_t number) const {
    return Fail("line " + std::to_string(number) + " of the list (the entry of " + *current_key_ +
                ") takes the wanted entries past their bound of " +
                std::to_string(kMaxTrackerDetails >> 20) + " MiB");
  }

  const std::unordered_set<std::string>* wanted_;   // null: every entry
  const TrackerEntryFn* take_;                      // null: entries kept in entries_
  std::string_view day_;                            // YYYY-MM-DD: its entries kept too
  std::vector<TrackerHead>* kept_heads_ = nullptr;  // the heads of the entries kept
  std::unordered_set<std::string> taken_;           // with take_: the keys handed over
  TrackerEntry scratch_;                            // with take_: the entry being read
  TrackerEntries entries_;
  TrackerEntry* current_ = nullptr;           // the entry that indented lines belong to, if wanted
  const std::string* current_key_ = nullptr;  // its key
  std::string key_;                           // the key of the last head
  size_t number_ = 0;                         // the number of the last line, from 1
  size_t held_ = 0;                           // counted toward kMaxTrackerDetails
  bool heads_ = false;
};

platform::Unexpected<TrackerListError> listFailure(TrackerListError::Stage stage,
                                                   platform::Error error) {
  return platform::Unexpected(TrackerListError{stage, std::move(error)});
}

platform::Expected<void, TrackerListError> readList(platform::Reader& source, listReader& reader) {
  std::string buf(64 << 10, '\0');
  std::string part;       // a line begun in an earlier piece
  bool skipping = false;  // the current line is past the bound, and passed over
  char last = '\n';       // the last byte read: a whole list ends with a line's end
  for (;;) {
    auto n = source.Read(buf.data(), buf.size());
    if (!n) return listFailure(TrackerListError::kBody, n.error());
    if (*n == 0) break;
    const char* at = buf.data();
    const char* end = at + *n;
    last = end[-1];
    while (at < end) {
      const char* nl = static_cast<const char*>(std::memchr(at, '\n', end - at));
      size_t len = (nl ? nl : end) - at;
      if (!skipping && part.size() + len > kMaxTrackerLine) {
        char first = part.empty() ? *at : part[0];
        if (!reader.keepsWhole(first)) {
          skipping = true;
          if (auto ok = reader.passOver(first); !ok) {
            return listFailure(TrackerListError::kList, ok.error());
          }
          std::string().swap(part);
        } else if (auto ok = reader.fits(part.size() + len); !ok) {
          return listFailure(TrackerListError::kList, ok.error());
        }
      }
      if (!nl) {
        if (!skipping) part.append(at, len);
        break;
      }
      platform::Status ok;
      if (skipping) {
        skipping = false;
      } else if (part.empty()) {
        ok = reader.line(std::string_view(at, len));
      } else {
        part.append(at, len);
        ok = reader.line(part);
        if (part.capacity() > kMaxTrackerLine) {
          std::string().swap(part);  // a long line's room is not kept for the short ones
        } else {
          part.clear();
        }
      }
      if (!ok) return listFailure(TrackerListError::kList, ok.error());
      at = nl + 1;
    }
  }
  if (auto ok = reader.end(); !ok) return listFailure(TrackerListError::kList, ok.error());
  if (!reader.heads()) {
    return listFailure(TrackerListError::kList,
                       platform::Error("not a tracker list: no line starts an advisory's entry"));
  }
  // Cut short, a list reads as whole up to the cut: a version cut to "2:1.20.1", a head cut
  // to the id of another advisory. Its last line then lacks its line feed.
  if (last != '\n') {
    return listFailure(TrackerListError::kBody,
                       platform::Error("the list was cut short: its last line has no line feed"));
  }
  return {};
}

}  // namespace

TrackerListResult ReadTrackerList(platform::Reader& source,
                                  const std::unordered_set<std::string>& wanted) {
  listReader reader(&wanted, nullptr);
  if (auto read = readList(source, reader); !read) return platform::Unexpected(read.error());
  return reader.take();
}

TrackerListResult ReadTrackerList(platform::Reader& source,
                                  const std::unordered_set<std::string>& wanted,
                                  std::string_view day, std::vector<TrackerHead>* heads) {
  listReader reader(&wanted, nullptr);
  reader.keepDay(day, heads);
  if (auto read = readList(source, reader); !read) return platform::Unexpected(read.error());
  return reader.take();
}

TrackerListResult ReadEveryTrackerEntry(platform::Reader& source) {
  listReader reader(nullptr, nullptr);
  if (auto read = readList(source, reader); !read) return platform::Unexpected(read.error());
  return reader.take();
}

platform::Expected<void, TrackerListError> ReadEveryTrackerEntry(platform::Reader& source,
                                                                 const TrackerEntryFn& take) {
  listReader reader(nullptr, &take);
  return readList(source, reader);
}

}  // namespace debian
