/*
 * Checks that clearing deletes files and links but keeps sub-folders and link targets, and how
 * empty, missing and non-empty folders behave on removal.
 */
#include "receiver/core/folder.h"

#include <gtest/gtest.h>
#include <filesystem>

#include "common/test_support.h"

namespace receiver {
namespace {

namespace fs = std::filesystem;
using common::testing::TempDir;
using common::testing::WriteFile;

TEST(DockrecvClearFolder, DeletesFilesKeepsFoldersNeverFollowsLinks) {
  TempDir dir;
  const std::string work = dir.file("tmprec0");
  const std::string outside = dir.file("outside");
  fs::create_directories(work + "/~raw/deeper");
  fs::create_directories(outside);
  WriteFile(work + "/a.zip", "a");
  WriteFile(work + "/~raw/x", "x");
  WriteFile(work + "/~raw/deeper/y", "y");
  WriteFile(outside + "/keep", "k");
  // Links point outside the work folder; clearing must remove the links without touching their
  // targets.
  fs::create_symlink(outside, work + "/link-to-dir");
  fs::create_symlink(outside + "/keep", work + "/link-to-file");

  ClearFolder(work, false);  // no trailing "/" needed
  EXPECT_TRUE(fs::is_directory(work + "/~raw/deeper"));
  EXPECT_TRUE(fs::is_empty(work + "/~raw/deeper"));
  EXPECT_FALSE(fs::exists(work + "/a.zip"));
  // symlink_status is needed because plain exists() would follow the link to its surviving target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(work + "/link-to-dir")));
  EXPECT_TRUE(fs::exists(outside + "/keep"));

  ClearFolder("", true);                                      // refused, nothing happens
  ClearFolder(dir.file("missing"), true);                     // no error
  EXPECT_THROW(ClearFolder(work, true), std::runtime_error);  // "~raw" is still there
  ClearFolder(work + "/~raw/deeper", true);
  EXPECT_FALSE(fs::exists(work + "/~raw/deeper"));
}

}  // namespace
}  // namespace receiver
