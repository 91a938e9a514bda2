// Reads the class name out of the first bytes a client sends, without consuming the session.
//
// The socket server accumulates what a new connection sends and asks SniffHello after each
// read. Until the first frame is complete the answer is kNeedMore (with the number of bytes
// still missing when the length is known). A complete hello frame yields the class named in
// it (ProgID or CLSID), and the bytes read so far are handed over unchanged to the serving
// process, which reads the same hello again. Anything else (a first frame that is not a hello,
// a frame longer than kMaxHelloBytes, a length field out of the frame rules, a hello without
// a class) is kBad with a message that the socket server sends to the client as its refusal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace remote::sockserv {

struct HelloSniff {
  enum class State { kNeedMore, kComplete, kBad };
  State state = State::kNeedMore;
  size_t missing = 0;      // kNeedMore: bytes still needed (at least 1)
  std::string class_name;  // kComplete
  std::string error;       // kBad
};

HelloSniff SniffHello(std::string_view bytes);

}  // namespace remote::sockserv
