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
  if (t.safe) {
    // A safe sub-folder is relative and has no ".." component.
    if (!t.sub_folder.empty() && t.sub_folder[0] == '/') __builtin_trap();
    size_t begin = 0;
    while (begin < t.sub_folder.size()) {
      size_t end = t.sub_folder.find('/', begin);
      if (end == std::string::npos) end = t.sub_folder.size();
      if (t.sub_folder.compare(begin, end - begin, "..") == 0) __builtin_trap();
      begin = end + 1;
    }
  }
  return 0;
}
