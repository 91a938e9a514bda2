// Fuzzes the frame decoder and the message and variant decoders behind it.
#include <cstddef>
#include <cstdint>

#include "remote/transport/frame.h"
#include "remote/transport/message.h"

namespace {

// Registers a single Echo operation, so that request frames reach a real operation through
// HandleRequest instead of stopping at name lookup.
class FuzzModule : public remote::Module {
 public:
  FuzzModule() {
    RegisterOperation({"Echo", 1, 1, 1}, [](const auto& in, auto& out) { out[0] = in[0]; });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Compression is on and the limit is 1 MiB, so length fields and declared content sizes above 1
  // MiB are refused before anything is allocated for them.
  remote::FrameCodec codec(true, 1 << 20);
  size_t pos = 0;
  FuzzModule module;
  // Consumes back-to-back frames from the input. pos never passes size, so size - pos does not
  // wrap.
  while (size - pos >= remote::kFrameHeaderSize) {
    try {
      size_t n = codec.BodyLength(data + pos);
      // A body that runs past the end of the input stops the run without decoding it.
      if (n > size - pos - remote::kFrameHeaderSize) break;
      remote::Frame f = codec.DecodeBody(data + pos + remote::kFrameHeaderSize, n);
      pos += remote::kFrameHeaderSize + n;
      if (f.kind == remote::FrameKind::kRequest) {
        // Request payloads go to the request handler; every other kind is parsed as a message, and
        // arrays are fed on to VariantFromJson.
        remote::HandleRequest(module, f.payload.data(), f.payload.size());
      } else {
        remote::Json j = remote::ParseMessage(f.payload.data(), f.payload.size());
        if (j.is_array()) remote::VariantFromJson(j);
      }
    } catch (const remote::RemoteError&) {
      // After any refusal the remaining bytes no longer line up with a frame boundary, so the
      // input ends here.
      break;
    }
  }
  return 0;
}
