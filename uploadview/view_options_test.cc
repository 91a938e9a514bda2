/*
 * Checks that ParseViewOptions reads the settings file, that options override it, and that bad
 * input is refused with std::invalid_argument.
 */
#include "uploadview/view_options.h"

#include <gtest/gtest.h>

#include "common/test_support.h"

namespace uploadview {
namespace {

TEST(UploadViewOptions, FileThenOptions) {
  common::testing::TempDir dir;
  const std::string ini = dir.path() + "/uploadview.ini";
  // The file uses CRLF line ends and a connection string holding '=' and ';', which must come back
  // whole.
  common::testing::WriteFile(ini,
                             "[uploadview]\r\nAfterSalesConnection=Provider=SQLite;Data Source=/a;"
                             "Initial Catalog=DEZ_SH\r\nPort=9000\r\nLateIntervals=3\r\n"
                             "AllowedNetworks=10.0.0.0/8\r\n");
  ViewOptions o = ParseViewOptions({}, ini);
  EXPECT_EQ(o.after_sales, "Provider=SQLite;Data Source=/a;Initial Catalog=DEZ_SH");
  EXPECT_EQ(o.port, 9000);
  EXPECT_EQ(o.rules.late_intervals, 3);
  // Keys absent from the file keep the struct defaults.
  EXPECT_EQ(o.address, "127.0.0.1");
  EXPECT_EQ(o.refresh_seconds, 30);
  // Options override Port and LateIntervals from the file, while AllowedNetworks, set only in the
  // file, survives; both the "--name value" and "--name=value" forms are used.
  o = ParseViewOptions({"--port", "0", "--late-intervals=4", "--address", "::1"}, ini);
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.rules.late_intervals, 4);
  EXPECT_EQ(o.address, "::1");
  EXPECT_EQ(o.allowed_networks, "10.0.0.0/8");
  // --config naming a missing file replaces the default file entirely, so Port=9000 is not read
  // and the default port returns.
  o = ParseViewOptions({"--config", dir.path() + "/none.ini", "--aftersales", "x"}, ini);
  EXPECT_EQ(o.port, kDefaultPort);
  // --help skips the after-sales requirement, which would otherwise fail with no file.
  EXPECT_TRUE(ParseViewOptions({"--help"}, dir.path() + "/none.ini").help);
}

TEST(UploadViewOptions, RefusesWhatItCannotUse) {
  common::testing::TempDir dir;
  const std::string none = dir.path() + "/none.ini";
  const std::vector<std::vector<std::string>> bad = {
      {},                                                // no after-sales database
      {"--aftersales", "x", "--port", "65536"},          // out of range
      {"--aftersales", "x", "--threads", "0"},           //
      {"--aftersales", "x", "--refresh-seconds", "1"},   //
      {"--aftersales", "x", "--late-intervals", "two"},  //
      {"--aftersales", "x", "--allowed-networks", "10.0.0.0/33"},
      {"--aftersales", "x", "--listen", "1"},  // unknown option
      {"--aftersales"},                        // no value
  };
  for (const auto& args : bad) {
    // PrintToString puts the failing argument list in the output.
    EXPECT_THROW(ParseViewOptions(args, none), std::invalid_argument)
        << ::testing::PrintToString(args);
  }
  const std::string ini = dir.path() + "/bad.ini";
  // Range checks apply to file values too; Threads=100 is above the limit of 32.
  common::testing::WriteFile(ini, "[uploadview]\nAfterSalesConnection=x\nThreads=100\n");
  try {
    ParseViewOptions({}, ini);
    ADD_FAILURE() << "Threads=100 accepted";
  } catch (const std::invalid_argument& e) {
    // The message must name the offending key so it can be found in the file.
    EXPECT_NE(std::string(e.what()).find("Threads"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace uploadview
