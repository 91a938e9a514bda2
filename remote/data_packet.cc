// Field lookup of data packets.
#include "remote/data_packet.h"

#include "common/text_util.h"

namespace remote {

int DataPacket::FieldIndex(std::string_view name) const {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (common::EqualsIgnoreCase(fields[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace remote
