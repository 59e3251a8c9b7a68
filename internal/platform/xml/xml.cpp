#include "platform/xml/xml.hpp"

#include <expat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "platform/text.hpp"
#include "platform/xml/xmlprolog.hpp"

namespace platform {
namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
// Tokens, and bytes of text, gathered before expat is paused and the caller takes them.
constexpr size_t kBatch = 64;
constexpr size_t kBatchText = 64 * 1024;
// Bytes asked of the source at a time.
constexpr size_t kChunk = 256 * 1024;

Error refusal(size_t line, std::string_view what) {
  return Error("XML document refused on line " + std::to_string(line) + ": " + std::string(what));
}

// Memory that expat takes, for all parsers together (the reader runs on one thread): a
// request past kXmlParserMemory is refused, and expat fails with "out of memory".
size_t parser_memory = 0;
constexpr size_t kHeader = alignof(std::max_align_t);

void* parserMalloc(size_t n) {
  if (n > kXmlParserMemory - parser_memory) return nullptr;
  auto* p = static_cast<char*>(std::malloc(n + kHeader));
  if (!p) return nullptr;
  std::memcpy(p, &n, sizeof n);
  parser_memory += n;
  return p + kHeader;
}

void parserFree(void* q) {
  if (!q) return;
  char* p = static_cast<char*>(q) - kHeader;
  size_t n;
  std::memcpy(&n, p, sizeof n);
  parser_memory -= n;
  std::free(p);
}

void* parserRealloc(void* q, size_t n) {
  if (!q) return parserMalloc(n);
  char* p = static_cast<char*>(q) - kHeader;
  size_t old;
  std::memcpy(&old, p, sizeof old);
  if (n > old && n - old > kXmlParserMemory - parser_memory) return nullptr;
  auto* np = static_cast<char*>(std::realloc(p, n + kHeader));
  if (!np) return nullptr;
  std::memcpy(np, &n, sizeof n);
  parser_memory = parser_memory - old + n;
  return np + kHeader;
}

const XML_Memory_Handling_Suite kParserMemory = {parserMalloc, parserRealloc, parserFree};

// Splits "prefix:local"; a name with no colon, or more than one, or an empty side, is all local.
std::pair<std::string_view, std::string_view> splitName(std::string_view name) {
  size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size() ||
      name.find(':', colon + 1) != std::string_view::npos) {
    return {{}, name};
  }
  return {name.substr(0, colon), name.substr(colon + 1)};
}

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The namespace declarations in scope. A prefix is resolved with one hash lookup, however
// many declarations are in scope: each prefix bound maps to its innermost URI, and what a
// declaration shadowed is kept aside, so that the end of its element restores it. URIs are
// stored once each; a view of one stays valid until Collect.
class NamespaceScope {
 public:
  // The start of an element, with expat's list of its attributes: its namespace
  // declarations are bound, and End undoes them. False when they would put more than
  // kXmlMaxNamespaces declarations in scope; then none is bound.
  bool Begin(const XML_Char** atts) {
    marks_.push_back(undo_.size());
    size_t declared = 0;
    for (size_t i = 0; atts[i]; i += 2) declared += isDeclaration(atts[i]);
    if (undo_.size() + declared > kXmlMaxNamespaces) return false;
    for (size_t i = 0; atts[i]; i += 2) {
      std::string_view a = atts[i];
      if (a == "xmlns") {
        bind("", atts[i + 1]);
      } else if (isDeclaration(a)) {
        bind(a.substr(6), atts[i + 1]);
      }
    }
    return true;
  }
  void End() {
    for (size_t mark = marks_.back(); undo_.size() > mark; undo_.pop_back()) {
      auto& [binding, shadowed] = undo_.back();
      if (shadowed) {
        binding->second = *shadowed;
      } else {
        bound_.erase(bound_.find(binding->first));
      }
    }
    marks_.pop_back();
  }
  // The URI of prefix in an element's name or, with is_attr, an attribute's (which takes
  // no default namespace); empty when none is bound.
  std::string_view Resolve(std::string_view prefix, bool is_attr) const {
    if (prefix == "xml") return kXmlNamespace;
    if (prefix == "xmlns") return kXmlnsNamespace;
    if (prefix.empty() && is_attr) return {};
    auto it = bound_.find(prefix);
    return it == bound_.end() ? std::string_view() : it->second;
  }
  // Elements open.
  size_t Depth() const { return marks_.size(); }

  // Drops the URIs that no declaration in scope refers to, once they have come to
  // outnumber those that one does.
  void Collect() {
    if (uris_.size() <= 2 * undo_.size() + 64) return;
    std::unordered_set<std::string> live;
    for (auto& [prefix, uri] : bound_) uri = *live.emplace(uri).first;
    for (auto& [binding, shadowed] : undo_) {
      if (shadowed) shadowed = *live.emplace(*shadowed).first;
    }
    uris_.swap(live);
  }

 private:
  // "xmlns" or "xmlns:prefix".
  static bool isDeclaration(std::string_view a) {
    return a == "xmlns" || (a.starts_with("xmlns:") && a.size() > 6);
  }
  void bind(std::string_view prefix, const char* uri) {
    std::string_view u = *uris_.emplace(uri).first;
    auto it = bound_.find(prefix);
    if (it == bound_.end()) {
      undo_.push_back({&*bound_.emplace(std::string(prefix), u).first, std::nullopt});
    } else {
      undo_.push_back({&*it, it->second});
      it->second = u;
    }
  }
  using Bound = std::unordered_map<std::string, std::string_view, StringHash, std::equal_to<>>;
  std::unordered_set<std::string> uris_;
  Bound bound_;
  // For each declaration in scope, innermost last: its binding, and the URI it shadowed.
  std::vector<std::pair<Bound::value_type*, std::optional<std::string_view>>> undo_;
  // For each open element, the declarations in scope before its own.
  std::vector<size_t> marks_;
};

// The tokens that expat produced since it was last resumed, and how many of them the caller
// has taken. The slots are reused, keeping their strings' capacity, so that tokens cost no
// allocation once warm.
class TokenBatch {
 public:
  // Empties the batch; the slots stay.
  void Clear() { count_ = next_ = bytes_ = 0; }
  bool Empty() const { return count_ == 0; }
  // Whether it holds enough for expat to pause and the caller to take them.
  bool Full() const { return count_ >= kBatch || bytes_ >= kBatchText; }

  // A new token in the next free slot, emptied but keeping its capacity.
  XmlToken& Push(XmlToken::Kind kind, size_t depth) {
    if (count_ == tokens_.size()) tokens_.emplace_back();
    XmlToken& t = tokens_[count_++];
    t.kind = kind;
    t.name.space = {};
    t.name.local.clear();
    // A slot keeps what it grew to, unless an odd token made it large.
    if (t.attrs.capacity() > 64) t.attrs = {};
    if (t.text.capacity() > 4 * kBatchText) t.text = std::string();
    t.attrs.clear();
    t.text.clear();
    t.depth = depth;
    return t;
  }
  // Appends an attribute to t, the last token pushed.
  void AddAttr(XmlToken& t, XmlName name, const char* value) {
    t.attrs.push_back({std::move(name), value});
    bytes_ += sizeof(XmlAttr) + t.attrs.back().value.size();
  }
  // Appends character data to the last token, or to a new one when that is not a text.
  void AddText(const char* s, size_t n, size_t depth) {
    if (count_ == 0 || tokens_[count_ - 1].kind != XmlToken::kText) Push(XmlToken::kText, depth);
    tokens_[count_ - 1].text.append(s, n);
    bytes_ += n;
  }

  // The next token for the caller, nullptr when it has taken them all.
  XmlToken* Take() { return next_ < count_ ? &tokens_[next_++] : nullptr; }
  bool AllTaken() const { return next_ == count_; }
  // The token the caller took last, nullptr before the first.
  const XmlToken* Taken() const { return next_ > 0 ? &tokens_[next_ - 1] : nullptr; }

 private:
  std::vector<XmlToken> tokens_ = std::vector<XmlToken>(kBatch + 4);
  size_t count_ = 0;  // [0, count_) hold tokens
  size_t next_ = 0;   // [0, next_) have been taken
  size_t bytes_ = 0;  // what the tokens hold
};

// A whole document in memory as a source, in pieces.
class ViewReader : public Reader {
 public:
  explicit ViewReader(std::string_view data) : data_(data) {}
  Result<size_t> Read(char* buf, size_t size) override {
    size_t n = std::min(size, data_.size());
    std::memcpy(buf, data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
};

}  // namespace

struct XmlReader::Impl {
  std::unique_ptr<ViewReader> own_source;
  Reader* source = nullptr;
  XmlOptions options;
  XML_Parser parser = nullptr;

  // The bytes read from the root's "<" on, until they have gone to expat, and the line
  // ends before the root.
  std::string head;
  size_t lines_before_root = 0;
  bool eof = false;       // the source has ended
  bool head_fed = false;  // the prolog's rest, from the root's "<", has gone to expat

  TokenBatch batch;
  bool paused = false;
  bool pause_asked = false;
  bool root_closed = false;
  std::optional<Error> error;
  std::exception_ptr escaped;  // thrown by a handler, rethrown once expat has returned

  // The namespace declarations in scope, and the depth of expat's place. Tokens refer to
  // its URIs, which are collected between batches, when the caller holds no token.
  NamespaceScope scope;
  // While an element is skipped: its depth; nothing inside it makes a token. silent: it is
  // one of options.skipped, and its end tag makes none either.
  //
  // These say where expat stands, which may be well ahead of the token the caller holds:
  // skip_depth is d exactly while expat is inside an element at depth d that is skipped,
  // once it has read that element's start tag and until it reads its end tag. So only
  // what expat reads changes them, in its handlers: a skip ends in onEnd at its element's
  // end tag, and a silent one begins in onStart. skipTaken, the caller's, is the one other
  // writer, and it keeps this true because it acts only where expat stands just past the
  // start tag the caller has taken: expat pauses after every start tag, so when that tag's
  // token is the last of its batch, nothing after the tag has been read, the element is
  // open, and no skip is in force (a skipped element's content makes no start token). When
  // it is not the last, the tag was of an empty element, whose end token follows it, and
  // there is nothing to skip. skipTaken never ends a skip: by the time the caller takes the
  // end token, expat may already be inside the next skipped element.
  size_t skip_depth = 0;
  bool skip_silent = false;

  ~Impl() {
    if (parser) XML_ParserFree(parser);
  }

  // The next token, running expat for more when the caller has taken all it produced;
  // nullptr at the end.
  Result<XmlToken*> take() {
    // After a handler has thrown, the batch may hold a token half made: the reader only
    // throws again.
    if (escaped) std::rethrow_exception(escaped);
    if (batch.AllTaken()) fill();
    if (XmlToken* t = batch.Take()) return t;
    if (error) return Unexpected(*error);
    return nullptr;
  }

  // Begins skipping the element whose start tag the caller took last, when expat stands
  // just past that tag (see skip_depth). The element's depth.
  size_t skipTaken() {
    const XmlToken* t = batch.Taken();
    size_t d = t ? t->depth : 0;
    if (batch.AllTaken() && depth() == d && !root_closed && !error) skipUntil(d);
    return d;
  }

  size_t depth() const { return scope.Depth(); }

  bool keepAttribute(std::string_view local) const {
    if (!options.attributes) return true;
    return std::find(options.attributes->begin(), options.attributes->end(), local) !=
           options.attributes->end();
  }

  bool isSkipped(std::string_view space, std::string_view local) const {
    for (const auto& [s, l] : options.skipped) {
      if (l == local && s == space) return true;
    }
    return false;
  }

  void pause() {
    if (!pause_asked && !root_closed) {
      pause_asked = true;
      XML_StopParser(parser, XML_TRUE);
    }
  }
  void maybePause() {
    if (batch.Full()) pause();
  }

  void stopWith(Error e) {
    if (!error) error = std::move(e);
    XML_StopParser(parser, XML_FALSE);
  }

  bool skipping() const { return skip_depth != 0 && depth() >= skip_depth; }

  // Skips the content of the element at depth, which expat has just entered, or, with 0,
  // ends skipping as expat leaves it. While skipping, expat is not even asked for
  // character data.
  void skipUntil(size_t depth, bool silent = false) {
    skip_depth = depth;
    skip_silent = silent;
    XML_SetCharacterDataHandler(parser, depth ? nullptr : Contained<onText>::Call);
  }

  // A handler as expat calls it. expat is C, and nothing may unwind through it: what the
  // handler throws (std::bad_alloc, say) stops the parser and is kept in the reader, which
  // throws it again once expat has returned.
  template <auto handler>
  struct Contained;
  template <typename... Args, void (*handler)(void*, Args...)>
  struct Contained<handler> {
    static void Call(void* self, Args... args) noexcept {
      try {
        handler(self, args...);
      } catch (...) {
        auto* r = static_cast<Impl*>(self);
        r->escaped = std::current_exception();
        XML_StopParser(r->parser, XML_FALSE);
      }
    }
  };

  static void onStart(void* self, const XML_Char* name, const XML_Char** atts) {
    auto* r = static_cast<Impl*>(self);
    if (r->error) return;
    if (r->depth() >= kXmlMaxDepth) {
      return r->stopWith(
          refusal(r->currentLine(), "elements nested deeper than " + std::to_string(kXmlMaxDepth)));
    }
    size_t n = 0;
    while (atts[n]) n += 2;
    if (n / 2 > kXmlMaxAttributes) {
      return r->stopWith(refusal(
          r->currentLine(),
          "an element with more than " + std::to_string(kXmlMaxAttributes) + " attributes"));
    }
    bool skipped = r->skipping();
    // Declarations are bound inside a skipped element too, so that their bound is the same
    // whatever the caller reads.
    if (!r->scope.Begin(atts)) {
      return r->stopWith(refusal(
          r->currentLine(),
          "more than " + std::to_string(kXmlMaxNamespaces) + " namespace declarations in scope"));
    }
    if (skipped) return;
    auto [prefix, local] = splitName(name);
    std::string_view space = r->scope.Resolve(prefix, false);
    // The root stands for the document whatever its name: only what is below it is skipped.
    if (r->depth() > 1 && r->isSkipped(space, local)) {
      return r->skipUntil(r->depth(), true);
    }
    XmlToken& t = r->batch.Push(XmlToken::kStart, r->depth());
    t.name.space = space;
    t.name.local = local;
    size_t kept = 0;
    for (size_t i = 0; i < n; i += 2) kept += r->keepAttribute(splitName(atts[i]).second);
    t.attrs.reserve(kept);
    for (size_t i = 0; i < n; i += 2) {
      auto [apfx, alocal] = splitName(atts[i]);
      if (!r->keepAttribute(alocal)) continue;
      r->batch.AddAttr(t, {r->scope.Resolve(apfx, true), std::string(alocal)}, atts[i + 1]);
    }
    // The caller decides at each start tag whether it reads the element or skips it: expat
    // waits for that, so that a skipped element's content is never copied.
    r->pause();
  }

  static void onEnd(void* self, const XML_Char*) {
    auto* r = static_cast<Impl*>(self);
    if (r->error) return;
    if (r->skip_depth == 0 || r->depth() <= r->skip_depth) {
      if (r->depth() != r->skip_depth || !r->skip_silent) {
        r->batch.Push(XmlToken::kEnd, r->depth());
      }
      if (r->depth() == r->skip_depth) r->skipUntil(0);  // the skipped element ends
    }
    r->scope.End();
    if (r->depth() == 0) {
      // The root has closed: nothing after it is read.
      r->root_closed = true;
      XML_StopParser(r->parser, XML_FALSE);
      return;
    }
    r->maybePause();
  }

  static void onText(void* self, const XML_Char* s, int len) {
    auto* r = static_cast<Impl*>(self);
    if (r->error || r->skipping()) return;
    r->batch.AddText(s, static_cast<size_t>(len), r->depth());
    r->maybePause();
  }

  size_t currentLine() const { return lines_before_root + XML_GetCurrentLineNumber(parser); }

  Error memoryRefusal() const {
    return refusal(currentLine(), "it needs more than " + std::to_string(kXmlParserMemory >> 20) +
                                      " MiB of parser memory");
  }

  // Runs expat until it has produced tokens, finished or failed, as xmlwf's loop does.
  void fill() {
    batch.Clear();
    scope.Collect();
    while (batch.Empty() && !root_closed && !error) {
      pause_asked = false;
      XML_Status status = parseMore();
      if (escaped) std::rethrow_exception(escaped);
      paused = status == XML_STATUS_SUSPENDED;
      if (root_closed || error) break;
      if (status == XML_STATUS_ERROR) {
        error = parseError();
      } else if (status == XML_STATUS_OK && eof) {
        error = XmlSyntaxError(currentLine(), "unexpected EOF");
      }
    }
  }

  // Lets expat go on: resumed where it paused, or given the prolog's rest, or the next
  // piece of the source. An error here is kept in error.
  XML_Status parseMore() {
    if (paused) return XML_ResumeParser(parser);
    if (!head_fed) {
      head_fed = true;
      XML_Status status = XML_Parse(parser, head.data(), static_cast<int>(head.size()), eof);
      head = std::string();
      return status;
    }
    if (eof) {
      error = XmlSyntaxError(currentLine(), "unexpected EOF");
      return XML_STATUS_ERROR;
    }
    void* buf = XML_GetBuffer(parser, static_cast<int>(kChunk));
    if (!buf) {
      error = memoryRefusal();
      return XML_STATUS_ERROR;
    }
    auto n = source->Read(static_cast<char*>(buf), kChunk);
    if (!n) {
      error = n.error();
      return XML_STATUS_ERROR;
    }
    eof = *n == 0;
    return XML_ParseBuffer(parser, static_cast<int>(*n), eof);
  }

  // The error expat stopped with.
  Error parseError() const {
    XML_Error code = XML_GetErrorCode(parser);
    if (code == XML_ERROR_NO_MEMORY) return memoryRefusal();
    bool at_end = code == XML_ERROR_NO_ELEMENTS || code == XML_ERROR_UNCLOSED_TOKEN ||
                  code == XML_ERROR_UNCLOSED_CDATA_SECTION || code == XML_ERROR_PARTIAL_CHAR;
    return XmlSyntaxError(currentLine(), at_end ? "unexpected EOF" : XML_ErrorString(code));
  }
};

XmlReader::XmlReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XmlReader::~XmlReader() = default;

Result<std::unique_ptr<XmlReader>> XmlReader::Open(Reader& source, XmlOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->source = &source;
  impl->options = std::move(options);
  auto prolog = ReadXmlProlog(source);
  if (!prolog) return Propagate(prolog);
  impl->head = std::move(prolog->rest);
  impl->lines_before_root = prolog->lines;
  impl->eof = prolog->eof;
  impl->parser = XML_ParserCreate_MM("UTF-8", &kParserMemory, nullptr);
  if (!impl->parser) return Fail("out of memory for the XML parser");
  XML_SetUserData(impl->parser, impl.get());
  XML_SetElementHandler(impl->parser, Impl::Contained<Impl::onStart>::Call,
                        Impl::Contained<Impl::onEnd>::Call);
  XML_SetCharacterDataHandler(impl->parser, Impl::Contained<Impl::onText>::Call);
  return std::unique_ptr<XmlReader>(new XmlReader(std::move(impl)));
}

Result<std::unique_ptr<XmlReader>> XmlReader::Open(std::string_view document, XmlOptions options) {
  auto source = std::make_unique<ViewReader>(document);
  auto reader = Open(*source, std::move(options));
  if (reader) (*reader)->impl_->own_source = std::move(source);
  return reader;
}

Result<const XmlToken*> XmlReader::Next() {
  auto t = impl_->take();
  if (!t) return Propagate(t);
  return *t;
}

Status XmlReader::ReadText(std::string& text) {
  text.clear();
  for (size_t depth = 0;;) {
    auto tok = impl_->take();
    if (!tok) return Propagate(tok);
    if (!*tok) return Fail("XML reader: element read past the end of the document");
    switch ((*tok)->kind) {
      case XmlToken::kStart:
        ++depth;
        break;
      case XmlToken::kEnd:
        if (depth == 0) return {};
        --depth;
        break;
      case XmlToken::kText:
        if (depth != 0) break;
        if ((*tok)->text.size() > kXmlMaxText - text.size()) {
          // No line: where expat stands then depends on how the document came in pieces.
          return Fail("XML document refused: a text longer than " +
                      std::to_string(kXmlMaxText >> 20) + " MiB");
        }
        // The usual case, one piece of text: hand its buffer over instead of copying it.
        if (text.empty()) {
          text.swap((*tok)->text);
        } else {
          text += (*tok)->text;
        }
        break;
    }
  }
}

Status XmlReader::Skip() {
  size_t depth = impl_->skipTaken();
  for (;;) {
    auto tok = impl_->take();
    if (!tok) return Propagate(tok);
    if (!*tok) return Fail("XML reader: element read past the end of the document");
    if ((*tok)->kind == XmlToken::kEnd && (*tok)->depth == depth) return {};
  }
}

}  // namespace platform
