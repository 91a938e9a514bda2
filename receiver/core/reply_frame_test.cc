/*
 * Checks the reply header layout, truncation of long codes and lengths, that the length counts GBK
 * bytes, and that an empty text gives a header-only frame.
 */
#include "receiver/core/reply_frame.h"

#include <gtest/gtest.h>

#include "common/gbk.h"

namespace receiver {
namespace {

TEST(DockrecvReplyFrame, HeaderLayout) {
  struct Case {
    const char* code;
    int64_t length;
    const char* expected;
  } cases[] = {
      {"8001", 0, "8001202604150000000000          "},
      {"7000", 0, "7000202604150000000000          "},
      {"9999", 27, "9999202604150000000027          "},
      {"0000", 2147483647, "0000202604152147483647          "},
      {"123456", 5, "1234202604150000000005          "},             // first four characters
      {"8002", 123456789012LL, "8002202604153456789012          "},  // last ten digits
  };
  for (const Case& c : cases) {
    // The date is fixed so each expected header can be written out in full.
    const std::string header = BuildReplyHeader(c.code, "20260415", c.length);
    EXPECT_EQ(header, c.expected) << c.code << " " << c.length;
    EXPECT_EQ(header.size(), kReplyHeaderSize);
  }
}

TEST(DockrecvReplyFrame, BodyIsGbkAndLengthCountsGbkBytes) {
  const std::string text = DateMismatchText("20260414");
  EXPECT_EQ(text, "时间戳不正确，服务器当前时间为：2026-04-14！");
  const std::string frame = BuildReplyFrame("9999", "20260415", text);
  const std::string gbk = common::Utf8ToGbk(text);
  // 16 Chinese characters and punctuation of two bytes each, ten ASCII bytes, one "！".
  EXPECT_EQ(gbk.size(), 16u * 2 + 10 + 2);
  // Shows why the header must count GBK bytes: the UTF-8 form of the same text has another size.
  EXPECT_NE(gbk.size(), text.size());
  // Bytes 12 to 21 are the length field; 44 GBK bytes give "0000000044".
  EXPECT_EQ(frame.substr(12, 10), "0000000044");
  EXPECT_EQ(frame.substr(32), gbk);
}

TEST(DockrecvReplyFrame, EmptyTextHasNoBody) {
  // An empty text converts to no bytes, so the frame equals a header with length zero.
  EXPECT_EQ(BuildReplyFrame("8001", "20260415", ""), BuildReplyHeader("8001", "20260415", 0));
  EXPECT_EQ(CheckErrorText(kDetailLength), "校验过程出现错误数据包报文头出现问题");
}

}  // namespace
}  // namespace receiver
