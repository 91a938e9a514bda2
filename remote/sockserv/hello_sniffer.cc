// Hello sniffing: frame header, kind, CBOR payload, "class" member.
#include "remote/sockserv/hello_sniffer.h"

#include "remote/sockserv/link_protocol.h"
#include "remote/transport/frame.h"
#include "remote/transport/message.h"

namespace remote::sockserv {

HelloSniff SniffHello(std::string_view bytes) {
  HelloSniff r;
  // Marks the result bad and returns a copy, so each failure path ends in one statement.
  auto bad = [&r](std::string message) {
    r.state = HelloSniff::State::kBad;
    r.error = std::move(message);
    return r;
  };
  // Until the header is complete the body length is unknown, so `missing` counts only header
  // bytes; e.g. 3 bytes of a 4-byte header leave missing = 1.
  if (bytes.size() < kFrameHeaderSize) {
    r.missing = kFrameHeaderSize - bytes.size();
    return r;
  }
  try {
    // The body limit makes the whole frame at most kMaxHelloBytes; a longer length field throws
    // and becomes kBad through the catch below.
    FrameCodec codec(false, kMaxHelloBytes - kFrameHeaderSize);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t body = codec.BodyLength(data);
    if (bytes.size() < kFrameHeaderSize + body) {
      r.missing = kFrameHeaderSize + body - bytes.size();
      return r;
    }
    // The client must wait for the server's answer, so any byte past the first frame is refused.
    if (bytes.size() > kFrameHeaderSize + body)
      return bad("protocol error: data after the hello before the server's answer");
    Frame frame = codec.DecodeBody(data + kFrameHeaderSize, body);
    if (frame.kind != FrameKind::kHello)
      return bad("protocol error: the connection must begin with a hello");
    Json j = ParseMessage(frame.payload.data(), frame.payload.size());
    r.class_name = TextMember(j, "class");
  } catch (const RemoteError& e) {
    return bad(e.what());
  } catch (const std::exception& e) {
    return bad(std::string("protocol error: ") + e.what());
  }
  if (r.class_name.empty()) return bad("protocol error: the hello names no class");
  r.state = HelloSniff::State::kComplete;
  return r;
}

}  // namespace remote::sockserv
