/*
 * Decides from the raw bytes received so far whether one HTTP/1.1 request is complete, incomplete,
 * malformed or over a size limit. `scanRequest` finds the blank line that ends the head, takes the
 * method and target from the request line, and reads the Content-Length, Transfer-Encoding and
 * Expect headers. A chunked body is handed to `scanChunks`; any other body is measured by
 * Content-Length. The returned method and target are views into `bytes`, so they are valid only
 * while those bytes live.
 */
#include "RequestFraming.h"

#include <strings.h>

namespace qm::server {

namespace {

using Status = RequestFrame::Status;
constexpr std::string_view kCrlf = "\r\n";
// A chunk-size line with no CRLF after this many bytes is Malformed rather than Incomplete.
constexpr size_t kMaxChunkLine = 1024;  // a size and its extensions

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Only BodyTooLarge keeps `length` as the head length, so a 413 can be answered after reading only
// the head; every failure clears `needed`.
RequestFrame failed(RequestFrame frame, Status status) {
  frame.status = status;
  frame.length = status == Status::BodyTooLarge ? frame.headLength : 0;
  frame.needed = 0;
  return frame;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The chunks from `at` on: Complete with the length through the last trailer, or how many bytes
// are needed at least.
RequestFrame scanChunks(std::string_view bytes, RequestFrame frame, size_t maxBodyBytes) {
  size_t at = frame.headLength;
  for (;;) {
    const size_t eol = bytes.find(kCrlf, at);
    if (eol == std::string_view::npos) {
      if (bytes.size() - at > kMaxChunkLine) return failed(frame, Status::Malformed);
      // The position of the line end is not known yet, so only one more byte than is held is asked
      // for.
      frame.needed = bytes.size() + 1;
      return frame;
    }
    const std::string_view line = bytes.substr(at, eol - at);
    size_t size = 0;
    size_t digits = 0;
    for (; digits < line.size() && hexValue(line[digits]) >= 0; ++digits) {
      size = size * 16 + static_cast<size_t>(hexValue(line[digits]));
      // The limit is checked after each digit, so a long run of hex digits fails early: with a 16
      // MiB limit, "1000001" already fails.
      if (size > maxBodyBytes) return failed(frame, Status::BodyTooLarge);
    }
    // A size needs at least one hex digit, and only an extension (';') or whitespace may follow
    // it.
    if (digits == 0 || (digits < line.size() && line[digits] != ';' && line[digits] != ' ' && line[digits] != '\t')) {
      return failed(frame, Status::Malformed);
    }
    at = eol + kCrlf.size();
    if (size == 0) break;
    // Framing counts against the limit too, so a body of one-byte chunks cannot grow without end.
    if (at + size + kCrlf.size() - frame.headLength > maxBodyBytes) return failed(frame, Status::BodyTooLarge);
    if (bytes.size() < at + size + kCrlf.size()) {
      frame.needed = at + size + kCrlf.size();
      return frame;
    }
    // Chunk data must be followed by exactly CRLF; any other pair of bytes there is Malformed.
    if (bytes.substr(at + size, kCrlf.size()) != kCrlf) return failed(frame, Status::Malformed);
    at += size + kCrlf.size();
  }
  // Trailer fields, then the blank line.
  for (;;) {
    const size_t eol = bytes.find(kCrlf, at);
    if (eol == std::string_view::npos) {
      // Trailer bytes that have no line end yet also count against the body limit.
      if (bytes.size() - frame.headLength > maxBodyBytes) return failed(frame, Status::BodyTooLarge);
      frame.needed = bytes.size() + 1;
      return frame;
    }
    const bool blank = eol == at;
    at = eol + kCrlf.size();
    if (blank) break;
  }
  frame.status = Status::Complete;
  // The request's length runs through the blank line that ends the trailers.
  frame.length = at;
  return frame;
}

}  // namespace

RequestFrame scanRequest(std::string_view bytes, size_t maxHeadBytes, size_t maxBodyBytes) {
  RequestFrame frame;
  // The head ends at the first empty line.
  const size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    // A head that reaches the limit without its end fails; otherwise one more byte is asked for.
    if (bytes.size() >= maxHeadBytes) return failed(frame, Status::HeadTooLarge);
    frame.needed = bytes.size() + 1;
    return frame;
  }
  if (end + 4 > maxHeadBytes) return failed(frame, Status::HeadTooLarge);
  frame.headLength = end + 4;
  // Keeps the CRLF of the last header line, so the loop below finds a line end for every header
  // line and stops at `head.size()`.
  const std::string_view head = bytes.substr(0, end + 2);

  size_t lineEnd = head.find(kCrlf);
  const std::string_view requestLine = head.substr(0, lineEnd);
  const size_t space = requestLine.find(' ');
  // The method must be non-empty and followed by a space, and the target ends at the next space;
  // the version after it is not checked.
  if (space == std::string_view::npos || space == 0) return failed(frame, Status::Malformed);
  frame.method = requestLine.substr(0, space);
  const size_t targetEnd = requestLine.find(' ', space + 1);
  if (targetEnd == std::string_view::npos) return failed(frame, Status::Malformed);
  frame.target = requestLine.substr(space + 1, targetEnd - space - 1);

  bool chunked = false;
  bool transferEncoding = false;
  bool hasLength = false;
  size_t contentLength = 0;
  for (size_t at = lineEnd + kCrlf.size(); at < head.size(); at = lineEnd + kCrlf.size()) {
    lineEnd = head.find(kCrlf, at);
    const std::string_view line = head.substr(at, lineEnd - at);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // the parser behind us skips such lines too
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (equalsIgnoringCase(name, "Content-Length")) {
      // Digits only, and at most 18 of them, so `stoull` cannot overflow; values such as "+5" or
      // "5, 5" are Malformed.
      if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos || value.size() > 18) {
        return failed(frame, Status::Malformed);
      }
      const size_t length = std::stoull(std::string(value));
      // A repeated Content-Length is accepted only when it carries the same value.
      if (hasLength && length != contentLength) return failed(frame, Status::Malformed);
      hasLength = true;
      contentLength = length;
    } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
      // Only plain "chunked", as the parser behind us reads it; two readings of one body are how
      // requests get smuggled.
      if (transferEncoding || !equalsIgnoringCase(value, "chunked")) return failed(frame, Status::Malformed);
      // A second Transfer-Encoding header is Malformed even when it says "chunked".
      transferEncoding = chunked = true;
    } else if (equalsIgnoringCase(name, "Expect")) {
      // When Expect appears more than once, the last one decides.
      frame.expectsContinue = equalsIgnoringCase(value, "100-continue");
    }
  }
  if (chunked && hasLength) return failed(frame, Status::Malformed);
  if (chunked) return scanChunks(bytes, frame, maxBodyBytes);
  // An oversized Content-Length is refused as soon as the head has arrived, before any of the
  // body.
  if (contentLength > maxBodyBytes) return failed(frame, Status::BodyTooLarge);
  frame.length = frame.headLength + contentLength;
  if (bytes.size() < frame.length) {
    // Incomplete: `needed` holds the full request size and `length` is reset to 0.
    frame.needed = frame.length;
    frame.length = 0;
    return frame;
  }
  frame.status = Status::Complete;
  return frame;
}

std::string decodedPath(std::string_view target) {
  // The query is cut before decoding, so an escaped "%3F" stays part of the path.
  target = target.substr(0, target.find('?'));
  std::string path;
  path.reserve(target.size());
  for (size_t i = 0; i < target.size(); ++i) {
    // Decodes only a '%' followed by two hex digits; "%2" at the end or "%zz" is kept as it
    // stands.
    if (target[i] == '%' && i + 2 < target.size() && hexValue(target[i + 1]) >= 0 && hexValue(target[i + 2]) >= 0) {
      path += static_cast<char>(hexValue(target[i + 1]) * 16 + hexValue(target[i + 2]));
      i += 2;
    } else {
      path += target[i];
    }
  }
  return path;
}

}  // namespace qm::server
