/*
 * Builds reply frames: a 32-byte header of code, date, ten-digit length and spaces, followed by
 * the reply text converted to GBK.
 */
#include "receiver/core/reply_frame.h"

#include "common/gbk.h"

namespace receiver {

std::string DateMismatchText(std::string_view date8) {
  std::string dashed;
  // Only an eight-character date is dashed, "20260414" becoming "2026-04-14"; any other length is
  // inserted as given.
  if (date8.size() == 8) {
    dashed = std::string(date8.substr(0, 4)) + "-" + std::string(date8.substr(4, 2)) + "-" +
             std::string(date8.substr(6, 2));
  } else {
    dashed = std::string(date8);
  }
  return "时间戳不正确，服务器当前时间为：" + dashed + "！";
}

std::string CheckErrorText(std::string_view detail) {
  return "校验过程出现错误" + std::string(detail);
}

std::string BuildReplyHeader(std::string_view code, std::string_view date8, int64_t body_length) {
  std::string header(code.substr(0, 4));
  header.append(date8);
  std::string length = std::to_string(body_length);
  // Pads left to ten digits or keeps the last ten: 27 becomes "0000000027".
  if (length.size() < 10) {
    length.insert(0, 10 - length.size(), '0');
  } else if (length.size() > 10) {
    length.erase(0, length.size() - 10);
  }
  header.append(length);
  header.append(10, ' ');
  return header;
}

std::string BuildReplyFrame(std::string_view code, std::string_view date8,
                            std::string_view utf8_text) {
  const std::string body = common::Utf8ToGbk(utf8_text);
  // The length is taken after conversion, since GBK and UTF-8 byte counts of one text differ.
  std::string frame = BuildReplyHeader(code, date8, static_cast<int64_t>(body.size()));
  frame.append(body);
  return frame;
}

}  // namespace receiver
