// Fuzz target: the hello sniffer and the link message parser on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "remote/sockserv/hello_sniffer.h"
#include "remote/sockserv/link_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)remote::sockserv::SniffHello(bytes);
  try {
    (void)remote::sockserv::ParseLinkMessage(bytes);
  } catch (const remote::sockserv::LinkError&) {
  }
  return 0;
}
