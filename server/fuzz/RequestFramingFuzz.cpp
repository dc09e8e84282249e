// Any bytes from a peer through the request framing: nothing crashes, a frame never reaches past
// the bytes, a complete request is complete on its own and not one byte earlier.
#include "RequestFraming.h"

#include <cstdint>
#include <cstdlib>

using namespace qm::server;
using Status = RequestFrame::Status;

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  constexpr size_t kHead = 512;
  constexpr size_t kBody = 2048;
  const RequestFrame f = scanRequest(bytes, kHead, kBody);
  switch (f.status) {
    case Status::Incomplete:
      check(f.needed > size);
      break;
    case Status::Complete: {
      check(f.headLength > 0 && f.headLength <= f.length && f.length <= size);
      const RequestFrame alone = scanRequest(bytes.substr(0, f.length), kHead, kBody);
      check(alone.status == Status::Complete && alone.length == f.length);
      check(scanRequest(bytes.substr(0, f.length - 1), kHead, kBody).status == Status::Incomplete);
      break;
    }
    case Status::BodyTooLarge:
      check(f.length == f.headLength && f.length <= size && f.length <= kHead);
      break;
    case Status::HeadTooLarge:
    case Status::Malformed:
      break;
  }
  check(decodedPath(f.target).size() <= f.target.size());
  return 0;
}
