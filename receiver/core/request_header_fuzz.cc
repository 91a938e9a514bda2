// Fuzzes the request header parser and the derivation of the upload target.
#include <cstddef>
#include <cstdint>
#include <string>

#include "receiver/core/request_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  bytes.resize(receiver::kRequestHeaderSize, ' ');
  const receiver::RequestHeader h = receiver::ParseRequestHeader(bytes);
  if (h.raw_submitter.size() > 15 || h.length_text.size() > 37 || h.submitter_name.empty()) {
    __builtin_trap();
  }
  const receiver::UploadTarget t = receiver::DeriveUploadTarget(h.submitter_name);
  if (t.archive_name.find('/') != std::string::npos) __builtin_trap();
  if (t.safe &&
      (t.sub_folder.find("../") != std::string::npos || t.sub_folder.rfind("/", 0) == 0)) {
    __builtin_trap();
  }
  return 0;
}
