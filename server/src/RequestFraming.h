#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qm::server {

// Where one HTTP/1.1 request ends in the bytes received so far, so a connection is handed to a
// worker only once its whole request is here.
struct RequestFrame {
  enum class Status {
    Incomplete,    // more bytes are needed: at least `needed` in all
    Complete,      // the request is the first `length` bytes
    Malformed,     // framing no server could agree on (400)
    HeadTooLarge,  // no end of the header block within the limit (431)
    BodyTooLarge,  // the head (`length` bytes) announces a body over the limit (413)
  };
  Status status = Status::Incomplete;
  size_t length = 0;
  size_t needed = 0;
  size_t headLength = 0;  // through the blank line; 0 while the head is incomplete
  bool expectsContinue = false;
  std::string_view method;
  std::string_view target;  // as sent, query included
};

// Content-Length or chunked bodies only: a request with both, with another transfer coding or with
// a Content-Length that is not one number is Malformed, and one with neither has no body.
RequestFrame scanRequest(std::string_view bytes, size_t maxHeadBytes, size_t maxBodyBytes);

// The target's path with percent escapes decoded and without the query, as routes see it.
std::string decodedPath(std::string_view target);

}  // namespace qm::server
