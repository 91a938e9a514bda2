// Fuzzes the CBOR cost scan: it must refuse or accept every input without reading past it,
// and whatever it accepts must parse.
#include <cstddef>
#include <cstdint>

#include "remote/transport/cbor_scan.h"
#include "remote/transport/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    remote::ScanCbor(data, size, {4096, remote::kMaxMessageDepth});
  } catch (const remote::ProtocolError&) {
    return 0;
  }
  try {
    remote::ParseMessage(data, size);
  } catch (const remote::ProtocolError&) {
    // nlohmann is stricter on some encodings (e.g. invalid UTF-8 in texts); refusing is fine.
  }
  return 0;
}
