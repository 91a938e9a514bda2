#include "receiver/settings/autorun.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/test_support.h"

namespace receiver {
namespace {

using common::testing::ReadFile;
using common::testing::TempDir;

TEST(Autorun, AddWritesTheDesktopFileAndRemoveDeletesIt) {
  TempDir dir;
  AutorunFolders folders{dir.path() + "/system", dir.path() + "/user"};
  EXPECT_EQ(SetAutorunEntry(true, "Dockserver", "/opt/dock/Dockrecv", folders),
            AutorunPlace::kSystem);
  std::string text = ReadFile(dir.path() + "/system/Dockserver.desktop");
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
  EXPECT_NE(text.find("Name=Dockserver\n"), std::string::npos);
  EXPECT_NE(text.find("Exec=\"/opt/dock/Dockrecv\"\n"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/user/Dockserver.desktop"));

  // Adding again replaces it; removing takes it away; removing again passes silently.
  EXPECT_EQ(SetAutorunEntry(true, "Dockserver", "/opt/dock2/Dockrecv", folders),
            AutorunPlace::kSystem);
  EXPECT_NE(ReadFile(dir.path() + "/system/Dockserver.desktop").find("dock2"), std::string::npos);
  EXPECT_EQ(SetAutorunEntry(false, "Dockserver", "", folders), AutorunPlace::kNone);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/system/Dockserver.desktop"));
  EXPECT_NO_THROW(SetAutorunEntry(false, "Dockserver", "", folders));
}

TEST(Autorun, ExecQuotesThePathSoItCannotRunAnythingElse) {
  std::string text = AutorunDesktopText("Dockserver", "/opt/my dock/a\"b$HOME`x`\\%f");
  // Desktop-entry quoting: \" \$ \` \\ inside the quotes, %% for %, then "\" doubled once more
  // for the string value.
  EXPECT_NE(text.find(R"(Exec="/opt/my dock/a\\"b\\$HOME\\`x\\`\\\\%%f")"
                      "\n"),
            std::string::npos)
      << text;
}

TEST(Autorun, FallsBackToTheUserFolderAndFailsWhenNeitherCanBeWritten) {
  TempDir dir;
  // A plain file where a folder should be: nothing can be written below it (also as root).
  common::testing::WriteFile(dir.path() + "/blocked", "x");
  AutorunFolders folders{dir.path() + "/blocked/autostart", dir.path() + "/user"};
  EXPECT_EQ(SetAutorunEntry(true, "Dockserver", "/opt/Dockrecv", folders), AutorunPlace::kUser);
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/user/Dockserver.desktop"));
  // Removal clears the user folder too, and a removal that cannot happen passes silently.
  EXPECT_NO_THROW(SetAutorunEntry(false, "Dockserver", "", folders));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/user/Dockserver.desktop"));

  folders.user = dir.path() + "/blocked/user";
  try {
    SetAutorunEntry(true, "Dockserver", "/opt/Dockrecv", folders);
    ADD_FAILURE() << "no error";
  } catch (const AutorunError& e) {
    EXPECT_NE(std::string(e.what()).find(folders.system), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(folders.user), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace receiver
