#include "receiver/core/request_header.h"

#include <gtest/gtest.h>

#include "receiver/core/time_of_day.h"

namespace receiver {
namespace {

// Request code, date, then the 52-byte submitter area padded with spaces.
std::string Header(std::string area, std::string code = "1001", std::string date = "20260415") {
  area.resize(52, ' ');
  return code + date + area;
}

TEST(DockrecvRequestHeader, FieldsByTheTrimmingRule) {
  struct Case {
    std::string bytes;
    const char* raw_submitter;
    const char* length_text;
    const char* name;
  } cases[] = {
      // Well-formed: code left-aligned in 15, length after it.
      {Header("STATION01      1024"), "STATION01      ", "1024", "STATION01"},
      {Header("ABCDEFGHIJKLMNO12345"), "ABCDEFGHIJKLMNO", "12345", "ABCDEFGHIJKLMNO"},
      // A code starting with blanks shifts the length text left into the raw code.
      {Header("   AB          12345"), "AB          123", "45", "AB          123"},
      // A blank submitter field: the length text becomes the raw code, the length is empty.
      {Header("               777"), "777", "", "777"},
      // Nothing but blanks: the name is the fallback.
      {Header(""), "", "", "JDLSNOUSER"},
      // The name is cut at a NUL byte; control bytes count as blanks when trimming.
      {Header(std::string("AB\0CD", 5) + "          9\t\r"), "AB", "9", "AB"},
  };
  cases[5].raw_submitter = nullptr;  // checked below: holds the NUL
  for (const Case& c : cases) {
    ASSERT_EQ(c.bytes.size(), kRequestHeaderSize);
    const RequestHeader h = ParseRequestHeader(c.bytes);
    EXPECT_EQ(h.request_code, "1001");
    EXPECT_EQ(h.client_date, "20260415");
    if (c.raw_submitter) {
      EXPECT_EQ(h.raw_submitter, c.raw_submitter);
    }
    EXPECT_EQ(h.length_text, c.length_text) << c.bytes;
    EXPECT_EQ(h.submitter_name, c.name) << c.bytes;
    EXPECT_EQ(h.raw, c.bytes);
  }
  EXPECT_EQ(ParseRequestHeader(cases[5].bytes).raw_submitter, std::string("AB\0CD          ", 15));
}

TEST(DockrecvRequestHeader, CodeAndDateTakenAsTheyStand) {
  const RequestHeader h = ParseRequestHeader(Header("X 1", " 100", "1x2026 4"));
  EXPECT_EQ(h.request_code, " 100");
  EXPECT_EQ(h.client_date, "1x2026 4");
}

TEST(DockrecvRequestHeader, UploadTargets) {
  struct Case {
    const char* name;
    const char* archive;
    const char* sub_folder;
    bool safe;
  } cases[] = {
      {"STATION01", "STATION01.zip", "", true},
      {"data.rar", "data.zip", "", true},
      {"a.b.c", "a.b.zip", "", true},
      {"dir\\file", "file.zip", "dir/", true},
      {"d1\\d2\\f.x", "f.zip", "d1/d2/", true},
      {"dir\\", ".zip", "dir/", true},
      {".\\f", "f.zip", "", true},
      {"..\\evil", "evil.zip", "", false},
      {"a\\..\\..\\x", "x.zip", "", false},
      {"a/../b", "b.zip", "", false},
      {"\\abs\\f", "f.zip", "", false},
      {"/etc/f", "f.zip", "", false},
      {"C:f", "f.zip", "", false},
      {"C:\\win\\f", "f.zip", "", false},
  };
  for (const Case& c : cases) {
    const UploadTarget t = DeriveUploadTarget(c.name);
    EXPECT_EQ(t.archive_name, c.archive) << c.name;
    EXPECT_EQ(t.safe, c.safe) << c.name;
    if (c.safe) {
      EXPECT_EQ(t.sub_folder, c.sub_folder) << c.name;
    }
    EXPECT_EQ(t.archive_name.find('/'), std::string::npos);
  }
}

TEST(DockrecvStopTime, StrictlyLaterTimeOfDay) {
  common::LocalTime t{2026, 4, 15, 17, 0, 0, 999};
  EXPECT_FALSE(IsPastStopTime(t, "17:00:00"));
  t.second = 1;
  EXPECT_TRUE(IsPastStopTime(t, "17:00:00"));
  EXPECT_FALSE(IsPastStopTime(t, "23:59:59"));
  EXPECT_FALSE(IsPastStopTime(t, "not a time"));  // the rule is skipped
  EXPECT_FALSE(IsPastStopTime(t, "25:00:00"));
  EXPECT_TRUE(IsPastStopTime(t, "0:0:0"));
}

}  // namespace
}  // namespace receiver
