/*
 * Checks the GBK conversions on Chinese text, on characters GBK lacks and on invalid input in both
 * directions.
 */
#include "common/gbk.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(Gbk, RoundTripsChineseAndCountsGbkBytes) {
  const std::string text = "当前还有连接,强行停止?";
  const std::string gbk = Utf8ToGbk(text);
  // Ten Chinese characters of two bytes each plus the ASCII "," and "?" make 22 bytes.
  EXPECT_EQ(gbk.size(), 22u);  // ten Chinese characters of two bytes, two ASCII characters
  EXPECT_EQ(GbkToUtf8(gbk), text);
  EXPECT_EQ(GbkLength("文件接收成功"), 12u);
  EXPECT_EQ(GbkLength("abc"), 3u);
  EXPECT_EQ(static_cast<unsigned char>(Utf8ToGbk("中")[0]), 0xD6);
  EXPECT_EQ(static_cast<unsigned char>(Utf8ToGbk("中")[1]), 0xD0);
}

TEST(Gbk, UnmappableAndInvalidInput) {
  // The emoji is valid UTF-8 but has no GBK form, so it becomes "?" and no exception is thrown.
  EXPECT_EQ(Utf8ToGbk("a\xF0\x9F\x98\x80"
                      "b"),
            "a?b");  // an emoji has no GBK form
  // 0xFF cannot start a UTF-8 sequence, so the input is rejected as invalid.
  EXPECT_THROW(Utf8ToGbk("\xFF"), EncodingError);
  EXPECT_EQ(GbkToUtf8("a\xFF"
                      "b"),
            "a\xEF\xBF\xBD"
            "b");
  std::string out;
  // A single byte that is not a complete GBK character makes the strict conversion fail.
  EXPECT_FALSE(TryGbkToUtf8("\x81", out));
  EXPECT_TRUE(TryGbkToUtf8("\xD6\xD0", out));
  EXPECT_EQ(out, "中");
}

}  // namespace
}  // namespace common
