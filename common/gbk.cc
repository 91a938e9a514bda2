#include "common/gbk.h"

#include <iconv.h>
#include <cerrno>

namespace common {

namespace {

// One iconv descriptor per call: cheap enough for our texts and free of shared state.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw EncodingError(std::string("iconv cannot convert ") + from + " to " + to);
    }
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts as much as possible. On an invalid or unconvertible sequence calls
  // on_bad(out, in, left) which must advance `in`; returns false if on_bad refuses.
  template <typename OnBad>
  bool Run(std::string_view input, std::string& out, OnBad on_bad) {
    out.clear();
    char* in = const_cast<char*>(input.data());
    size_t in_left = input.size();
    char buf[4096];
    while (in_left > 0) {
      char* o = buf;
      size_t o_left = sizeof buf;
      size_t r = iconv(cd_, &in, &in_left, &o, &o_left);
      out.append(buf, static_cast<size_t>(o - buf));
      if (r == static_cast<size_t>(-1)) {
        if (errno == E2BIG) continue;
        if (!on_bad(out, in, in_left)) return false;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      }
    }
    char* o = buf;
    size_t o_left = sizeof buf;
    iconv(cd_, nullptr, nullptr, &o, &o_left);
    out.append(buf, static_cast<size_t>(o - buf));
    return true;
  }

 private:
  iconv_t cd_;
};

// Length of the UTF-8 sequence starting with byte c, or 0 when c cannot start one.
size_t Utf8SequenceLength(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) {
  Converter conv("GBK", "UTF-8");
  std::string out;
  conv.Run(utf8, out, [](std::string& o, char*& in, size_t& left) {
    if (errno == EINVAL) throw EncodingError("text ends inside a UTF-8 character");
    size_t n = Utf8SequenceLength(static_cast<unsigned char>(*in));
    if (errno == EILSEQ && (n == 0 || n > left)) throw EncodingError("text is not valid UTF-8");
    // A valid character that GBK lacks: written as "?".
    o.push_back('?');
    in += n;
    left -= n;
    return true;
  });
  return out;
}

std::string GbkToUtf8(std::string_view gbk) {
  Converter conv("UTF-8", "GBK");
  std::string out;
  conv.Run(gbk, out, [](std::string& o, char*& in, size_t& left) {
    o.append("\xEF\xBF\xBD");
    ++in;
    --left;
    return true;
  });
  return out;
}

bool TryGbkToUtf8(std::string_view gbk, std::string& utf8) {
  Converter conv("UTF-8", "GBK");
  return conv.Run(gbk, utf8, [](std::string&, char*&, size_t&) { return false; });
}

size_t GbkLength(std::string_view utf8) {
  return Utf8ToGbk(utf8).size();
}

}  // namespace common
