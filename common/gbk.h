// Code page 936 (GBK) at the boundaries that need its bytes: reply texts on the wire, byte
// lengths counted in GBK, stored operator passwords. Everything inside is UTF-8.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace common {

class EncodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// UTF-8 to GBK. A character GBK cannot hold becomes "?", as the platform's conversion does.
// Throws EncodingError on input that is not valid UTF-8.
std::string Utf8ToGbk(std::string_view utf8);

// GBK to UTF-8. Each byte sequence that is not valid GBK becomes U+FFFD.
std::string GbkToUtf8(std::string_view gbk);

// GBK to UTF-8 without replacement: false when `gbk` is not entirely valid GBK.
bool TryGbkToUtf8(std::string_view gbk, std::string& utf8);

// Number of bytes `utf8` takes in GBK.
size_t GbkLength(std::string_view utf8);

}  // namespace common
