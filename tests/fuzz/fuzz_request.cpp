// The request reader: whatever it accepts, a strict JSON parser accepts too, and it never
// reads past the end of the first value; the settings it keeps are judged in one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/json.hpp"
#include "resource/dsa/dsa.hpp"

namespace {

// Hands over one byte per read, so that what was consumed is known exactly.
class ByteReader : public platform::Reader {
 public:
  explicit ByteReader(std::string_view data) : data_(data) {}
  platform::Result<size_t> Read(char* buf, size_t size) override {
    if (at_ >= data_.size() || size == 0) return size_t{0};
    buf[0] = data_[at_++];
    return size_t{1};
  }
  size_t consumed() const { return at_; }

 private:
  std::string_view data_;
  size_t at_ = 0;
};

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  ByteReader in(input);
  platform::StringWriter out;
  auto got = dsa::NewResource(in, out).readCheckInput();
  if (got) {
    std::string_view first = input.substr(0, in.consumed());
    if (!nlohmann::json::accept(first)) std::abort();
    auto value = nlohmann::json::parse(first);
    if (!value.is_object() && !value.is_null()) std::abort();
    // The settings are judged without failing on any kind of value, in one line.
    if (auto options = dsa::readSourceOptions(got->Source); !options) {
      const std::string& msg = options.error().message();
      if (!msg.starts_with("invalid source: ") || msg.find('\n') != std::string::npos) std::abort();
    }
  } else {
    const std::string& msg = got.error().message();
    if (msg.find('\n') != std::string::npos) std::abort();
    bool eof = msg == "could not decode Concourse input: EOF";
    if (eof != blank(input)) std::abort();
  }
  if (!out.data().empty()) std::abort();
  return 0;
}
