#include "receiver/gui/single_instance.h"

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "receiver/gui/qt_test_app.h"

namespace receiver {
namespace {

TEST(SingleInstance, SecondStartWakesTheFirstAndTheLockIsFreedAtExit) {
  testing::TestApp();
  common::testing::TempDir dir;
  int wakes = 0;
  {
    SingleInstance first(dir.path());
    ASSERT_TRUE(first.Acquire());
    QObject::connect(&first, &SingleInstance::wakeRequested, [&] { ++wakes; });

    SingleInstance second(dir.path());
    EXPECT_FALSE(second.Acquire());
    EXPECT_TRUE(second.WakeRunning());
    EXPECT_TRUE(testing::PumpUntil([&] { return wakes == 1; }));
  }
  // The first instance ended: the next start is the only one again, even though the socket
  // file of the earlier one may still be there.
  SingleInstance third(dir.path());
  EXPECT_TRUE(third.Acquire());
  SingleInstance fourth(dir.path());
  EXPECT_FALSE(fourth.Acquire());
}

TEST(SingleInstance, NobodyToWake) {
  testing::TestApp();
  common::testing::TempDir dir;
  SingleInstance lone(dir.path());
  EXPECT_FALSE(lone.WakeRunning());
}

}  // namespace
}  // namespace receiver
