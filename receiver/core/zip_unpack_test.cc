/*
 * Tests the two unpacking steps against archives that WriteZip builds inside each test's temporary
 * folder. The tests cover name classification, where entries land and with what modes, refused and
 * damaged archives, the size bound, the key, long names, all-or-nothing extraction, a full disk
 * and cancellation. Most tests first check what UnZipFile answers for a scratch folder, then what
 * ExtractArchive leaves in a destination folder. Damaged archives are written with their entries
 * stored uncompressed, so the entry data appears verbatim in the file's bytes and a single byte
 * can be changed in place without touching the archive's structure.
 */
#include "receiver/core/zip_unpack.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>

#include "common/gbk.h"
#include "common/test_support.h"
#include "receiver/core/zip_test_support.h"

namespace receiver {
namespace {

using common::testing::ReadFile;
using common::testing::TempDir;
using common::testing::WriteFile;
using testing::WriteZip;
using testing::ZipEntry;
namespace fs = std::filesystem;

// The cases spell out the naming rules. Both slash kinds separate folders and only the last
// component is kept. A trailing slash marks a folder. A leading slash or backslash, a drive
// letter, a "." or ".." component, or an empty name is unsafe. ".." inside a component, as in
// a..b, is an ordinary name. The last case feeds GBK bytes and expects the UTF-8 base name back.
TEST(DockrecvZipEntryNames, EntryNames) {
  struct Case {
    std::string name;
    EntryKind kind;
    const char* base;
  } cases[] = {
      {"a.txt", EntryKind::kFile, "a.txt"},
      {"dir/sub/a.txt", EntryKind::kFile, "a.txt"},
      {"dir\\a.txt", EntryKind::kFile, "a.txt"},
      {"dir/", EntryKind::kFolder, ""},
      {"../a.txt", EntryKind::kUnsafe, ""},
      {"dir/../../a.txt", EntryKind::kUnsafe, ""},
      {"..\\a.txt", EntryKind::kUnsafe, ""},
      {"/etc/passwd", EntryKind::kUnsafe, ""},
      {"\\x", EntryKind::kUnsafe, ""},
      {"C:/x", EntryKind::kUnsafe, ""},
      {"dir/.", EntryKind::kUnsafe, ""},
      {"", EntryKind::kUnsafe, ""},
      {"a..b", EntryKind::kFile, "a..b"},
      {common::Utf8ToGbk("目录/报表.txt"), EntryKind::kFile, "报表.txt"},  // GBK name
  };
  // `<< c.name` tags a failure with the raw name. The base name is compared only for kFile, since
  // the test expects nothing particular in it for folders or unsafe names.
  for (const Case& c : cases) {
    std::string base;
    EXPECT_EQ(ClassifyEntryName(c.name, base), c.kind) << c.name;
    if (c.kind == EntryKind::kFile) {
      EXPECT_EQ(base, c.base);
    }
  }
}

// Path names a file inside the test's TempDir. Make creates a subfolder, parents included, and
// returns it with a trailing slash so callers can append entry names directly.
class DockrecvZipUnpack : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.file(name); }
  std::string Make(const std::string& sub) const {
    fs::create_directories(dir_.file(sub));
    return dir_.file(sub) + "/";
  }
  TempDir dir_;
};

TEST_F(DockrecvZipUnpack, EveryEntryLandsInTheDestinationUnderItsBaseName) {
  const std::string zip = Path("up.zip");
  // The third field of an entry is its stored mode and the fourth marks a folder entry. run.sh
  // carries 04755, a mode with the set-user-id bit.
  WriteZip(zip, {{"top.txt", "top"},
                 {"d1/", "", 0, true},
                 {"d1/same.txt", "first"},
                 {"d2/deep/same.txt", "second"},
                 {"ro.txt", "ro", S_IFREG | 0444},
                 {"run.sh", "#!/bin/sh", S_IFREG | 04755}});
  const std::string raw = Make("raw");
  std::string reason;
  // The test-unpack flattens paths too, so in raw the later same.txt (d2/deep) has replaced the
  // earlier one.
  ASSERT_TRUE(UnZipFile(zip, raw, "key", {}, &reason)) << reason;
  EXPECT_EQ(ReadFile(raw + "same.txt"), "second");

  const std::string dest = Make("dest");
  WriteFile(dest + "ro.txt", "old");
  ::chmod((dest + "ro.txt").c_str(), 0444);  // replaced even though read-only
  // 5 is the six entries less the folder entry d1/. Both same.txt entries are counted even though
  // the second replaces the first.
  EXPECT_EQ(ExtractArchive(zip, dest, {}), 5);
  EXPECT_EQ(ReadFile(dest + "top.txt"), "top");
  EXPECT_EQ(ReadFile(dest + "same.txt"), "second");  // the later entry wins
  EXPECT_EQ(ReadFile(dest + "ro.txt"), "ro");
  // Folder paths are dropped, so neither d1 nor d2 is created in the destination.
  EXPECT_FALSE(fs::exists(dest + "d1"));
  EXPECT_FALSE(fs::exists(dest + "d2"));
  struct stat st {};
  ASSERT_EQ(::stat((dest + "ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  ASSERT_EQ(::stat((dest + "run.sh").c_str(), &st), 0);
  // 04755 with the set-id bit removed is 0755. The directory then holds top.txt, same.txt, ro.txt
  // and run.sh, which gives the count of 4 below.
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // no set-id bit
  // Only the entries: no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 4);
}

// ok.txt comes before the bad entry in the zip-slip case. is_empty then shows that the whole
// archive is checked before any entry is written.
TEST_F(DockrecvZipUnpack, RefusedArchives) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
  } cases[] = {
      {"zip-slip", {{"ok.txt", "x"}, {"../../escaped.txt", "evil"}}},
      {"absolute", {{"/tmp/abs.txt", "evil"}}},
      {"symlink", {{"link", "/etc/passwd", S_IFLNK | 0777}}},
  };
  for (const Case& c : cases) {
    const std::string zip = Path("bad.zip");
    WriteZip(zip, c.entries);
    const std::string raw = Make(std::string("raw-") + c.what);
    std::string reason;
    EXPECT_FALSE(UnZipFile(zip, raw, "key", {}, &reason)) << c.what;
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(fs::is_empty(raw)) << c.what;  // refused before anything is written
  }
  // Two levels up from raw-zip-slip/ is the parent of the test folder, where the zip-slip entry
  // would have landed.
  EXPECT_FALSE(fs::exists(dir_.path() + "/../escaped.txt"));
}

// A missing file and a text file both fail to open. UnZipFile answers false for them, while
// ExtractArchive throws UnpackError.
TEST_F(DockrecvZipUnpack, NotAnArchiveOrDamaged) {
  const std::string raw = Make("raw");
  EXPECT_FALSE(UnZipFile(Path("missing.zip"), raw, "k", {}));
  WriteFile(Path("text.zip"), "this is not a zip archive");
  EXPECT_FALSE(UnZipFile(Path("text.zip"), raw, "k", {}));
  EXPECT_THROW(ExtractArchive(Path("text.zip"), raw, {}), UnpackError);

  // A flipped byte in the stored data fails the check.
  const std::string zip = Path("damaged.zip");
  // store=true keeps the 1000 'a's verbatim in the file. A run of 100 'a's can then only be found
  // inside the entry data, since the name a.txt holds a single 'a'.
  WriteZip(zip, {{"a.txt", std::string(1000, 'a')}}, /*store=*/true);
  std::string bytes = ReadFile(zip);
  const size_t at = bytes.find(std::string(100, 'a'));
  ASSERT_NE(at, std::string::npos);
  // One changed byte leaves the archive's structure readable, so only the entry's check fails.
  bytes[at + 50] = 'b';
  WriteFile(zip, bytes);
  std::string reason;
  EXPECT_FALSE(UnZipFile(zip, raw, "k", {}, &reason));
  EXPECT_FALSE(reason.empty());
}

TEST_F(DockrecvZipUnpack, UnpackedTotalIsBounded) {
  // 3 MiB of zeros packs into a few kilobytes.
  const std::string zip = Path("bomb.zip");
  // 2 << 20 plus 1 << 20 is 3,145,728 unpacked bytes. Both entries are counted toward the bound.
  WriteZip(zip, {{"zeros1", std::string(2 << 20, '\0')}, {"zeros2", std::string(1 << 20, '\0')}});
  EXPECT_LT(fs::file_size(zip), 64u * 1024);
  const std::string raw = Make("raw");
  UnpackLimits limits;
  limits.max_total_bytes = 3 << 20;
  // A total exactly equal to the bound passes. One byte less refuses, and the reason names the
  // bound.
  EXPECT_TRUE(UnZipFile(zip, raw, "k", limits));
  limits.max_total_bytes = (3 << 20) - 1;
  std::string reason;
  EXPECT_FALSE(UnZipFile(zip, Make("raw2"), "k", limits, &reason));
  EXPECT_NE(reason.find("bound"), std::string::npos) << reason;
  // ExtractArchive applies the same bound and throws.
  EXPECT_THROW(ExtractArchive(zip, Make("dest"), limits), UnpackError);
}

TEST_F(DockrecvZipUnpack, EncryptedEntriesOpenOnlyWithTheKey) {
  // The test is skipped where the library cannot write AES-256 entries.
  if (!zip_encryption_method_supported(ZIP_EM_AES_256, 1)) GTEST_SKIP() << "no AES in libzip";
  const std::string zip = Path("secret.zip");
  ZipEntry entry{"s.txt", "secret"};
  entry.password = "97115730215604981";
  WriteZip(zip, {entry});
  EXPECT_TRUE(UnZipFile(zip, Make("raw"), "97115730215604981", {}));
  EXPECT_EQ(ReadFile(dir_.file("raw/s.txt")), "secret");
  // Any other key fails to open the entry, so the test-unpack answers false.
  EXPECT_FALSE(UnZipFile(zip, Make("raw2"), "97115730215604982", {}));
  // The extraction sets no password.
  EXPECT_THROW(ExtractArchive(zip, Make("dest"), {}), UnpackError);
}

// Entry names up to the longest a file name may be: the temporary name does not grow with
// the entry name.
TEST_F(DockrecvZipUnpack, LongestEntryNamesUnpack) {
  // Each name is length - 4 'n's plus ".txt", so 248 and 255 characters. The folder prefix is
  // dropped, which puts the destination name at exactly `length` characters, and 255 reaches the
  // common single-name limit.
  for (size_t length : {248u, 255u}) {
    const std::string name = std::string(length - 4, 'n') + ".txt";
    const std::string zip = Path("long.zip");
    WriteZip(zip, {{"folder/" + name, "long"}});
    const std::string raw = Make("raw" + std::to_string(length));
    std::string reason;
    EXPECT_TRUE(UnZipFile(zip, raw, "k", {}, &reason)) << length << ": " << reason;
    const std::string dest = Make("dest" + std::to_string(length));
    EXPECT_EQ(ExtractArchive(zip, dest, {}), 1);
    EXPECT_EQ(ReadFile(dest + name), "long");
  }
}

// Entries are written to temporaries in the temporary folder and renamed into place only
// when all of them were written: a failing entry leaves the destination as it was.
TEST_F(DockrecvZipUnpack, ExtractionIsAllOrNothing) {
  const std::string zip = Path("up.zip");
  // zip is the intact archive used for the later rounds. stored holds the same names uncompressed
  // so that third.txt can be damaged.
  WriteZip(zip, {{"first.txt", "new first"}, {"second.txt", "second"}, {"third.txt", "third"}});
  // Damage the third entry's stored data so that it fails its check.
  const std::string stored = Path("stored.zip");
  WriteZip(stored,
           {{"first.txt", "new first"},
            {"second.txt", std::string(500, 's')},
            {"third.txt", std::string(500, 't')}},
           /*store=*/true);
  std::string bytes = ReadFile(stored);
  // Only third.txt's data changes. first.txt and second.txt unpack, so the failure comes after
  // their temporaries have been written.
  bytes[bytes.find(std::string(100, 't')) + 10] = 'x';
  WriteFile(stored, bytes);

  // root serves as the temporary folder and dest is root/SUB inside it, so both lie on one file
  // system.
  const std::string root = Make("root");
  const std::string dest = Make("root/SUB");
  WriteFile(dest + "first.txt", "old first");
  EXPECT_THROW(ExtractArchive(stored, dest, {}, root), UnpackError);
  EXPECT_EQ(ReadFile(dest + "first.txt"), "old first");
  EXPECT_FALSE(fs::exists(dest + "second.txt"));
  // root still holds only SUB, which means the temporaries of the first two entries were removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);  // SUB

  // An entry whose target is a folder: refused before any entry is renamed.
  fs::create_directories(dest + "third.txt");
  // Renaming over a folder cannot succeed. Because first.txt keeps its old text, targets are
  // checked before any entry is renamed.
  EXPECT_THROW(ExtractArchive(zip, dest, {}, root), UnpackError);
  EXPECT_EQ(ReadFile(dest + "first.txt"), "old first");
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
  fs::remove(dest + "third.txt");

  // With the folder gone, all three entries land and root again holds only SUB.
  EXPECT_EQ(ExtractArchive(zip, dest, {}, root), 3);
  EXPECT_EQ(ReadFile(dest + "first.txt"), "new first");
  EXPECT_EQ(ReadFile(dest + "third.txt"), "third");
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

// The disk fills after the first entry (a file size limit makes every write beyond 64 KiB
// fail as a full disk would): nothing of the archive stays, no temporary either.
TEST_F(DockrecvZipUnpack, FullDiskAfterTheFirstEntryLeavesNothing) {
  const std::string zip = Path("up.zip");
  // first.txt (1000 bytes) fits under the 64 KiB limit and second.bin (1 MiB) does not, so the
  // failure falls on the second entry.
  WriteZip(zip, {{"first.txt", std::string(1000, 'a')},
                 {"second.bin", std::string(1 << 20, 'b')},
                 {"third.txt", "c"}});
  const std::string root = Make("root");
  // The child process alone takes the file size limit and the ignored signal, so the test process
  // keeps writing normally.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // writes fail with EFBIG instead of ending the process
    const rlimit limit{64 * 1024, 64 * 1024};
    // The exit codes tell the parent what happened. 3 means the limit could not be set, 0 an
    // UnpackError naming second.bin, 4 an UnpackError with another message, 5 any other exception,
    // and 6 no failure at all.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    try {
      ExtractArchive(zip, root, {}, root);
    } catch (const UnpackError& e) {
      ::_exit(std::string(e.what()).find("second.bin") != std::string::npos ? 0 : 4);
    } catch (...) {
      ::_exit(5);
    }
    ::_exit(6);  // the extraction did not fail
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // root is both the destination and the temporary folder. Empty therefore means neither first.txt
  // nor any temporary survived.
  EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(DockrecvZipUnpack, CancelStopsBetweenBlocks) {
  const std::string zip = Path("big.zip");
  WriteZip(zip, {{"a", std::string(1 << 20, 'x')}});
  // The flag is raised before the call, so each step stops at its first block check.
  std::atomic<bool> cancelled{true};
  UnpackLimits limits;
  limits.cancelled = &cancelled;
  EXPECT_FALSE(UnZipFile(zip, Make("raw"), "k", limits));
  EXPECT_THROW(ExtractArchive(zip, Make("dest"), limits), UnpackError);
  // The destination stays empty because nothing is renamed after a cancel.
  EXPECT_TRUE(fs::is_empty(dir_.file("dest")));
}

}  // namespace
}  // namespace receiver
