// Test helper: writes ZIP archives with libzip.
#pragma once

#include <sys/stat.h>
#include <zip.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace receiver::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  // Unix mode for the external attributes (e.g. S_IFREG | 0644, S_IFLNK | 0777); 0: default.
  unsigned unix_mode = 0;
  bool folder = false;
  std::string password;  // encrypted with AES-256 when not empty
};

inline void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries,
                     bool store = false) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!z) throw std::runtime_error("zip_open failed");
  for (const ZipEntry& e : entries) {
    zip_int64_t index = 0;
    if (e.folder) {
      index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      // libzip copies the data at close time: keep it alive by referencing the entry.
      zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
      if (index >= 0 && store)
        zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (index < 0) throw std::runtime_error(std::string("zip add failed: ") + zip_strerror(z));
    if (!e.password.empty() && zip_file_set_encryption(z, static_cast<zip_uint64_t>(index),
                                                       ZIP_EM_AES_256, e.password.c_str()) != 0) {
      throw std::runtime_error(std::string("zip encryption failed: ") + zip_strerror(z));
    }
    if (e.unix_mode) {
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(e.unix_mode) << 16);
    }
  }
  if (zip_close(z) != 0)
    throw std::runtime_error(std::string("zip_close failed: ") + zip_strerror(z));
}

}  // namespace receiver::testing
