#include "receiver/core/archive_key.h"

#include <gtest/gtest.h>

namespace receiver {
namespace {

TEST(DockrecvArchiveKey, SmallerByteOfEachPositionThenTheConstant) {
  // 'a'=97 'b'=98; 'Z'=90 'z'=122; '/'=47 and 0xE4=228 compared unsigned.
  EXPECT_EQ(BuildArchiveKey("aZ/", "bz\xE4xyz", "730215604981"), "979047730215604981");
  EXPECT_EQ(BuildArchiveKey("", "abc", "123456789012"), "123456789012");
  // Only the shorter length counts; a path and itself give its own bytes.
  EXPECT_EQ(BuildArchiveKey("/w/tmprec0/a.zip", "/w/tmprec0/~raw/", "000000000000"),
            BuildArchiveKey("/w/tmprec0/~raw/", "/w/tmprec0/a.zip", "000000000000"));
  EXPECT_EQ(BuildArchiveKey("\x01", "\x09", "k"), "1k");
}

}  // namespace
}  // namespace receiver
