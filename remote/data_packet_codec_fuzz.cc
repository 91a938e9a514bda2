// libFuzzer target: DecodePacket must reject malformed bytes with PacketError and never crash;
// whatever it accepts must encode and decode to the same packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "remote/data_packet_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    remote::DataPacket p = remote::DecodePacket(data, size);
    std::vector<uint8_t> again;
    remote::EncodePacket(p, again);
    remote::DataPacket q = remote::DecodePacket(again.data(), again.size());
    std::vector<uint8_t> third;
    remote::EncodePacket(q, third);
    if (third != again) std::abort();
  } catch (const remote::PacketError&) {
  }
  return 0;
}
