// The request reader: the first JSON value of standard input as a check's or a get's
// request, read event by event.
#include <array>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "platform/text.hpp"
#include "resource/dsa/dsa.hpp"

namespace dsa {

using platform::Error;
using platform::Fail;
using platform::Result;
using platform::Status;

namespace {

// What the next value of a request is to fill.
enum class Slot {
  kRequest,
  kVersion,
  kDate,
  kParams,
  kSkipDownload,
  kDetails,
  kLists,
  kSource,
  kAdvisory,
  kAny
};

// The members of "params" that hold settings of a get, by name: the one list of them, which
// a get also names the settings from when it meets a member that is not one.
struct paramMember {
  std::string_view name;
  Slot slot;
};
constexpr paramMember kParamMembers[] = {
    {"skip_download", Slot::kSkipDownload},
    {"details", Slot::kDetails},
    {"lists", Slot::kLists},
};

constexpr auto kParamNames = [] {
  std::array<std::string_view, std::size(kParamMembers)> names;
  for (size_t i = 0; i < names.size(); ++i) names[i] = kParamMembers[i].name;
  return names;
}();

// Maps the events of a request onto its version and, for a get, its params. A value of the
// wrong kind is noted (the first one only) and passed over, so that the whole value is
// still read. The inside of "source" is handed to the source's own reader, and the
// version's advisory is kept with its kind whatever it is: both are judged after the
// request is read, and only where they are used.
class requestHandler : public platform::JsonSax {
 public:
  // params is null when the request's "params" are not read (a check ignores them).
  requestHandler(Version& version, sourceRequest& source, getParams* params)
      : version_(version), source_(source), params_(params) {}

  const std::optional<std::string>& fault() const { return fault_; }

  bool null() override {
    if (source_.open()) return source_.null();
    take();  // null leaves every field as it was
    return true;
  }
  bool boolean(bool v) override {
    if (source_.open()) return source_.boolean(v);
    Slot slot = take();
    if (slot == Slot::kSkipDownload) {
      params_->skip_download = v;
    } else if (slot == Slot::kDetails) {
      params_->details = v;
    } else if (slot == Slot::kLists) {
      params_->lists = v;
    } else {
      other(slot, requestValue::kBoolean, "a boolean");
    }
    return true;
  }
  bool number_integer(number_integer_t v) override {
    if (source_.open()) return source_.number_integer(v);
    return other(take(), requestValue::kNumber, "a number");
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (source_.open()) return source_.number_unsigned(v);
    return other(take(), requestValue::kNumber, "a number");
  }
  bool number_float(number_float_t v, const string_t& s) override {
    if (source_.open()) return source_.number_float(v, s);
    return other(take(), requestValue::kNumber, "a number");
  }
  bool binary(binary_t& v) override {
    if (source_.open()) return source_.binary(v);
    return other(take(), requestValue::kNumber, "binary data");
  }
  bool string(string_t& s) override {
    if (source_.open()) return source_.string(s);
    Slot slot = take();
    if (slot == Slot::kDate) {
      version_.Date = std::move(s);
    } else {
      other(slot, requestValue::kString, "a string", &s);
    }
    return true;
  }
  bool start_object(std::size_t n) override {
    if (source_.open()) return source_.start_object(n);
    Slot slot = take();
    switch (slot) {
      case Slot::kRequest:
        frames_.push_back({Frame::kRequest});
        break;
      case Slot::kVersion:
        frames_.push_back({Frame::kVersion});
        break;
      case Slot::kParams:
        frames_.push_back({Frame::kParams});
        break;
      case Slot::kSource:
        return source_.start_object(n);  // until its end, the source's reader takes over
      default:
        other(slot, requestValue::kObject, "an object");
        frames_.push_back({Frame::kOther});
    }
    return true;
  }
  bool start_array(std::size_t n) override {
    if (source_.open()) return source_.start_array(n);
    other(take(), requestValue::kArray, "an array");
    frames_.push_back({Frame::kOther});
    return true;
  }
  bool end_object() override {
    if (source_.open()) return source_.end_object();
    return pop();
  }
  bool end_array() override {
    if (source_.open()) return source_.end_array();
    return pop();
  }
  bool key(string_t& k) override {
    if (source_.open()) return source_.key(k);
    Frame& f = frames_.back();
    f.next = Slot::kAny;
    switch (f.kind) {
      case Frame::kRequest:
        if (platform::EqualsIgnoreCase(k, "version")) f.next = Slot::kVersion;
        if (platform::EqualsIgnoreCase(k, "source")) f.next = Slot::kSource;
        if (params_ && platform::EqualsIgnoreCase(k, "params")) f.next = Slot::kParams;
        break;
      case Frame::kVersion:
        if (platform::EqualsIgnoreCase(k, "date")) f.next = Slot::kDate;
        if (platform::EqualsIgnoreCase(k, "advisory")) f.next = Slot::kAdvisory;
        break;
      case Frame::kParams:
        for (const paramMember& m : kParamMembers) {
          if (platform::EqualsIgnoreCase(k, m.name)) f.next = m.slot;
        }
        if (f.next == Slot::kAny) params_->unknown.Add(k);
        break;
      case Frame::kOther:
        break;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Frame {
    enum Kind { kRequest, kVersion, kParams, kOther } kind;
    Slot next = Slot::kAny;
  };

  // The slot of the value that starts now; inside arrays and ignored members, any.
  Slot take() {
    if (frames_.empty()) return started_ ? Slot::kAny : (started_ = true, Slot::kRequest);
    return frames_.back().next;
  }
  bool pop() {
    frames_.pop_back();
    return true;
  }
  // A value that is not what its slot takes: kept for the advisory, which is judged where
  // it is used; passed over for a source that is not an object (it holds no settings) and
  // where any value goes; a fault elsewhere.
  bool other(Slot slot, requestValue::Kind kind, std::string_view name,
             std::string* text = nullptr) {
    if (slot == Slot::kAdvisory) {
      version_.Advisory.kind = kind;
      version_.Advisory.text = text ? std::move(*text) : std::string();
    } else if (slot != Slot::kSource && slot != Slot::kAny) {
      mismatch(slot, name);
    }
    return true;
  }
  void mismatch(Slot slot, std::string_view kind) {
    if (fault_) return;
    std::string_view place, want = "an object or null";
    switch (slot) {
      case Slot::kRequest:
        place = "the request";
        break;
      case Slot::kVersion:
        place = "\"version\"";
        break;
      case Slot::kParams:
        place = "\"params\"";
        break;
      case Slot::kSkipDownload:
        place = "\"params.skip_download\"";
        want = "a boolean or null";
        break;
      case Slot::kDetails:
        place = "\"params.details\"";
        want = "a boolean or null";
        break;
      case Slot::kLists:
        place = "\"params.lists\"";
        want = "a boolean or null";
        break;
      default:
        place = "\"version.date\"";
        want = "a string or null";
        break;
    }
    fault_ = "cannot decode " + std::string(kind) + " as " + std::string(place) + ": want " +
             std::string(want);
  }

  Version& version_;
  sourceReader source_;
  getParams* params_;
  std::vector<Frame> frames_;
  bool started_ = false;
  std::optional<std::string> fault_;
};

// Reads the first JSON value of in as a request.
Status readRequest(platform::Reader& in, Version& version, sourceRequest& source,
                   getParams* params) {
  requestHandler handler(version, source, params);
  if (auto read = platform::ReadFirstJsonValue(in, handler); !read) {
    return Fail("could not decode Concourse input: %w", read.error());
  }
  if (handler.fault()) {
    return Fail("could not decode Concourse input: %w", Error(*handler.fault()));
  }
  return {};
}

}  // namespace

std::span<const std::string_view> getParamNames() { return kParamNames; }

Result<checkInput> Resource::readCheckInput() {
  checkInput inp;
  if (auto ok = readRequest(in, inp.Version, inp.Source, nullptr); !ok)
    return platform::Propagate(ok);
  return inp;
}

Result<getInput> Resource::readGetInput() {
  getInput inp;
  if (auto ok = readRequest(in, inp.Version, inp.Source, &inp.Params); !ok)
    return platform::Propagate(ok);
  return inp;
}

}  // namespace dsa
