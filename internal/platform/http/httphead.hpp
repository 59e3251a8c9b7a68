// What a client acts on in a response head, read line by line as the lines arrive: the
// status of the final response (interim 1xx answers passed over), its redirect target and
// whether its body is gzip-compressed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class ResponseHead {
 public:
  // One line of the head as it came off the wire, line end included: a status line
  // ("HTTP/1.1 200 OK", "HTTP/2 302") starts a new response, a blank line ends one. Lines
  // after the final response's head are trailer fields (libcurl hands them over the same
  // way), which RFC 9110 section 6.5 forbids merging into the head: they are passed over.
  void AddLine(std::string_view line);

  long status() const { return status_; }
  // The final (non-1xx) response's head has ended.
  bool complete() const { return complete_; }
  // The first non-empty Location header of the response, as written.
  const std::optional<std::string>& location() const { return location_; }
  // Content-Encoding is gzip, in any letter case.
  bool gzip() const { return gzip_; }
  // The protocol version as the status line names it: "1.1", "1.0", "2".
  const std::string& version() const { return version_; }
  // The last Transfer-Encoding's last coding is chunked, in any letter case.
  bool chunked() const { return chunked_; }
  // A 2xx status other than 206: the answer whose body is read. A 206 answers only a
  // request with a Range, and none is sent: its body is a part, not the document.
  bool success() const { return status_ >= 200 && status_ <= 299 && status_ != 206; }
  // A redirect status (301, 302, 303, 307, 308), with a Location or not.
  bool redirectStatus() const;
  // A redirect status with a Location: a response to follow.
  bool redirect() const { return redirectStatus() && location_; }
  // The status for a message, "404 Not Found": the server's reason phrase where it gave
  // one in printable ASCII of at most 100 bytes, else the one RFC 9110 registers (HTTP/2
  // carries none), else the code alone.
  std::string StatusText() const;

 private:
  long status_ = 0;
  std::string reason_;
  bool complete_ = false;
  std::optional<std::string> location_;
  bool gzip_ = false;
  std::string version_;
  bool chunked_ = false;
};

}  // namespace platform
