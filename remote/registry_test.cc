// Class registry: registration file and in-process class map.
#include "remote/registry.h"

#include <gtest/gtest.h>

#include "common/test_support.h"

namespace remote {
namespace {

// Shared by the tests below; its CLSID is already in braced upper-case form, so it can be compared
// directly with what the file stores.
const ClassInfo kServer{"Ledgerwell.DMSRemoteServer", "{FB49D2AD-805C-4D87-B123-F1BF50A41113}",
                        "DMSRemoteServer Object"};

TEST(RemoteRegistryTest, RegisterWritesTheClassWithSocketsAndWeb) {
  common::testing::TempDir dir;
  RegistrationFile file(dir.file("sub/classes.ini"));
  EXPECT_FALSE(file.Find(kServer.prog_id));
  file.Register(kServer);
  file.Register({"Other.Class", "1224d098-96d8-45ab-9a89-c05676dacecd", "Other"});
  // Each spelling must find the same class: the ProgID as given and in lower case, and the CLSID
  // braced and upper-case or unbraced and lower-case, so Find does not depend on case or braces.
  for (std::string name : {kServer.prog_id, std::string("ledgerwell.dmsremoteserver"),
                           kServer.clsid, std::string("fb49d2ad-805c-4d87-b123-f1bf50a41113")}) {
    auto r = file.Find(name);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->info.prog_id, kServer.prog_id);
    EXPECT_EQ(r->info.clsid, kServer.clsid);
    EXPECT_EQ(r->info.help, kServer.help);
    // A plain Register turns on both Sockets and Web as "1".
    EXPECT_EQ(r->sockets, "1");
    EXPECT_EQ(r->web, "1");
  }
  // A CLSID given in lower case without braces is stored braced and in upper case.
  EXPECT_EQ(file.Find("Other.Class")->info.clsid, "{1224D098-96D8-45AB-9A89-C05676DACECD}");
  // Registering again replaces, never duplicates.
  file.Register(kServer);
  EXPECT_EQ(file.List().size(), 2u);
  std::string text = common::testing::ReadFile(file.path());
  // Pins the stored layout: the CLSID as the section name, then ProgID, HelpString, Sockets and
  // Web in that order, one per line.
  EXPECT_NE(
      text.find("[{FB49D2AD-805C-4D87-B123-F1BF50A41113}]\nProgID=Ledgerwell.DMSRemoteServer\n"
                "HelpString=DMSRemoteServer Object\nSockets=1\nWeb=1\n"),
      std::string::npos)
      << text;
}

TEST(RemoteRegistryTest, UnregisterRemovesTheClassOnly) {
  common::testing::TempDir dir;
  RegistrationFile file(dir.file("classes.ini"));
  file.Register(kServer);
  file.Register({"Other.Class", "{1224D098-96D8-45AB-9A89-C05676DACECD}", "Other"});
  // SetValue is keyed by CLSID here, and a Find by ProgID sees the change.
  file.SetValue(kServer.clsid, "Sockets", "0");
  EXPECT_EQ(file.Find(kServer.prog_id)->sockets, "0");
  EXPECT_TRUE(file.Unregister(kServer.prog_id));
  EXPECT_FALSE(file.Find(kServer.clsid));
  EXPECT_TRUE(file.Find("Other.Class"));
  // A second Unregister of the same class reports false, and SetValue on a class that is not there
  // throws.
  EXPECT_FALSE(file.Unregister(kServer.prog_id));
  EXPECT_THROW(file.SetValue(kServer.prog_id, "Web", "1"), std::runtime_error);
  // A CLSID that does not parse makes Register throw invalid_argument before anything is written.
  EXPECT_THROW(file.Register({"Bad", "not-a-guid", ""}), std::invalid_argument);
}

TEST(RemoteRegistryTest, SwitchesRegisterEveryClassOfTheProcess) {
  common::testing::TempDir dir;
  RegistrationFile file(dir.file("classes.ini"));
  ClassRegistry classes;
  classes.Add(kServer, [] { return std::make_unique<Module>(); });
  // The in-process map also matches a lower-case braced CLSID.
  EXPECT_TRUE(classes.Find("{fb49d2ad-805c-4d87-b123-f1bf50a41113}"));
  EXPECT_FALSE(classes.Find("Nobody.Here"));
  // An argument that is not a registration switch is reported as not handled.
  EXPECT_FALSE(HandleRegistrationSwitch("--headless", classes, file));
  EXPECT_TRUE(HandleRegistrationSwitch("/RegServer", classes, file));
  EXPECT_EQ(file.Find(kServer.prog_id)->sockets, "1");
  // The running executable is recorded as the class's local server, and a later plain
  // registration (the one at every start) keeps it.
  EXPECT_EQ(file.Find(kServer.prog_id)->local_server, CurrentExecutable());
  EXPECT_FALSE(CurrentExecutable().empty());
  file.Register(kServer);
  EXPECT_EQ(file.Find(kServer.clsid)->local_server, CurrentExecutable());
  // The switch matches regardless of case and prefix ("/RegServer" above, "--unregserver" here),
  // and it removes every class of the process, which here empties the file.
  EXPECT_TRUE(HandleRegistrationSwitch("--unregserver", classes, file));
  EXPECT_TRUE(file.List().empty());
}

}  // namespace
}  // namespace remote
