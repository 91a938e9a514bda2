#include "receiver/core/unhandled_error.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "receiver/core/zip_unpack.h"

namespace receiver {
namespace {

// The kind is readable, never the compiler's mangled name ("St13runtime_error").
TEST(UnhandledError, LineNamesTheReadableKindAndMessage) {
  EXPECT_EQ(UnhandledExceptionLine(std::runtime_error("boom")),
            "UnHandle Exception[std::runtime_error]: boom");
  EXPECT_EQ(UnhandledExceptionLine(std::out_of_range("x")),
            "UnHandle Exception[std::out_of_range]: x");
  EXPECT_EQ(UnhandledUnknownLine(), "UnHandle Exception[unknown]: ");
  // The outer handler of the headless program, inside catch (...).
  EXPECT_EQ(UnhandledErrorLine(std::make_exception_ptr(UnpackError("bad entry"))),
            "UnHandle Exception[receiver::UnpackError]: bad entry");
  EXPECT_EQ(UnhandledErrorLine(std::make_exception_ptr(42)), "UnHandle Exception[unknown]: ");
}

}  // namespace
}  // namespace receiver
