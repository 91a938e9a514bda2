// Runs the real Dockrecv program headless and drives the upload exchange from a client.
#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/gbk.h"
#include "common/metrics/scrape.h"
#include "common/test_support.h"
#include "receiver/core/zip_test_support.h"
#include "receiver/tests/dockrecv_process.h"

namespace receiver::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using common::testing::ReadFile;

constexpr const char* kClock = "20260415120000";
constexpr const char* kToday = "20260415";

std::string Gbk(const char* utf8) {
  return common::Utf8ToGbk(utf8);
}

std::string EmptyHeader(const char* code) {
  return std::string(code) + kToday + "0000000000" + std::string(10, ' ');
}

// A complete well-formed upload of `archive` as `submitter`; returns every frame after the
// greeting until the connection ends.
std::vector<Frame> Upload(int port, const std::string& submitter, const std::string& archive) {
  UploadClient c(port);
  std::vector<Frame> frames;
  Frame greeting = c.ReadFrame();
  if (greeting.code != "7000") return {greeting};
  c.Send(RequestHeaderBytes("1001", kToday, submitter, std::to_string(archive.size())));
  for (;;) {
    Frame f = c.ReadFrame();
    if (!f.complete) break;
    frames.push_back(f);
    if (f.code == "8001") c.Send(archive);
    if (f.code == "0000" || f.code == "9999") break;
  }
  return frames;
}

std::string MakeArchive(const common::testing::TempDir& dir, const std::vector<ZipEntry>& entries) {
  const std::string path = dir.file("archive.zip");
  WriteZip(path, entries);
  return ReadFile(path);
}

TEST(DockrecvIntegration, HappyPathUnpacksIntoTheSubmittersFolder) {
  DockrecvProcess server("\"MaxConnectCount\"=dword:00000002", kClock);
  ASSERT_TRUE(server.Start()) << server.Stderr();
  common::testing::TempDir scratch;
  const std::string archive = MakeArchive(
      scratch, {{"report.txt", "hello"}, {"in/folder/data.bin", std::string(100000, 'x')}});

  UploadClient c(server.port());
  const Frame greeting = c.ReadFrame();
  EXPECT_EQ(greeting.header, EmptyHeader("7000"));
  ASSERT_TRUE(
      c.Send(RequestHeaderBytes("1001", kToday, "SUB\\STATION01", std::to_string(archive.size()))));
  const Frame accepted = c.ReadFrame();
  EXPECT_EQ(accepted.header, EmptyHeader("8001"));  // 32 bytes, nothing after it
  ASSERT_TRUE(c.Send(archive));
  const Frame received = c.ReadFrame();
  EXPECT_EQ(received.code, "8002");
  EXPECT_EQ(received.body, Gbk("服务器接收文件完毕，开始对文件进行解密！"));
  const Frame unpacked = c.ReadFrame();
  EXPECT_EQ(unpacked.code, "8002");
  EXPECT_EQ(unpacked.body, Gbk("上传文件解密成功，正在对上传文件校验！"));
  const Frame done = c.ReadFrame();
  EXPECT_EQ(done.code, "0000");
  EXPECT_EQ(done.date, kToday);
  EXPECT_EQ(done.body, Gbk("已完成对上传文件的校验！"));
  EXPECT_EQ(done.header.substr(12, 10), "0000000024");
  EXPECT_TRUE(c.SeesClose());

  EXPECT_EQ(ReadFile(server.root_folder() + "SUB/report.txt"), "hello");
  EXPECT_EQ(ReadFile(server.root_folder() + "SUB/data.bin"), std::string(100000, 'x'));
  EXPECT_TRUE(server.WaitForOutput("00 关闭连接"));
  EXPECT_TRUE(FilesBelow(server.program_folder() + "tmprec").empty());
  const std::string out = server.Stdout();
  for (const char* line : {"00 ★127.0.0.1:", "00 接收上传文件[SUB\\STATION01  ]", "00 开始解压缩",
                           "00 开始上传文件校验", "00 结束上传文件处理"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }

  const std::string settings_before = ReadFile(server.settings_file());
  EXPECT_EQ(server.Stop(), 0);
  // No value changed while it ran: the settings file is not written at exit.
  EXPECT_EQ(ReadFile(server.settings_file()), settings_before);
}

TEST(DockrecvIntegration, HeaderChecks) {
  DockrecvProcess server("\"MaxSendFileSize\"=dword:00000001", kClock);
  ASSERT_TRUE(server.Start()) << server.Stderr();
  const int port = server.port();

  {  // 63 header bytes, then the client closes its side: no frame after the greeting.
    UploadClient c(port);
    EXPECT_EQ(c.ReadFrame().code, "7000");
    c.Send(RequestHeaderBytes("1001", kToday, "S", "10").substr(0, 63));
    c.ShutdownWrite();
    EXPECT_TRUE(c.SeesClose());
  }
  {  // Another request code: closed without a reply.
    UploadClient c(port);
    EXPECT_EQ(c.ReadFrame().code, "7000");
    c.Send(RequestHeaderBytes("1002", kToday, "S", "10"));
    EXPECT_TRUE(c.SeesClose());
  }
  {  // The previous day: the time-stamp text, its length counted in GBK bytes.
    UploadClient c(port);
    EXPECT_EQ(c.ReadFrame().code, "7000");
    c.Send(RequestHeaderBytes("1001", "20260414", "S", "10"));
    const Frame f = c.ReadFrame();
    const std::string text = Gbk("时间戳不正确，服务器当前时间为：2026-04-15！");
    EXPECT_EQ(f.code, "9999");
    EXPECT_EQ(f.date, kToday);
    EXPECT_EQ(f.header.substr(12, 10), "00000000" + std::to_string(text.size()));
    EXPECT_EQ(f.body, text);
    EXPECT_TRUE(c.SeesClose());
  }
  struct LengthCase {
    const char* submitter;
    std::string length_text;
    const char* refusal;  // null: accepted
  } cases[] = {
      {"S", "1048577", "文件太大，拒绝接收"},
      {"S", "12a4", "校验过程出现错误数据包报文头出现问题"},
      {"", "777", "校验过程出现错误数据包报文头出现问题"},  // blank submitter field
      {"S", "1048576", nullptr},                            // exactly the limit
  };
  for (const LengthCase& lc : cases) {
    UploadClient c(port);
    EXPECT_EQ(c.ReadFrame().code, "7000");
    c.Send(RequestHeaderBytes("1001", kToday, lc.submitter, lc.length_text));
    EXPECT_EQ(c.ReadFrame().header, EmptyHeader("8001")) << lc.length_text;
    const Frame f = lc.refusal ? c.ReadFrame() : Frame{};
    if (lc.refusal) {
      EXPECT_EQ(f.code, "9999");
      EXPECT_EQ(f.body, Gbk(lc.refusal)) << lc.length_text;
      EXPECT_TRUE(c.SeesClose());
      continue;
    }
    // Accepted: the body is read; not being an archive it fails to unpack.
    c.Send(std::string(1048576, 'z'));
    EXPECT_EQ(c.ReadFrame().code, "8002");
    const Frame failed = c.ReadFrame();
    EXPECT_EQ(failed.code, "9999");
    EXPECT_EQ(failed.body, Gbk("文件的压缩格式不正确，服务器端解压失败！"));
  }
  {  // A declared length of 0 reads nothing: there is no archive to unpack.
    UploadClient c(port);
    EXPECT_EQ(c.ReadFrame().code, "7000");
    c.Send(RequestHeaderBytes("1001", kToday, "EMPTY", "0"));
    EXPECT_EQ(c.ReadFrame().code, "8001");
    EXPECT_EQ(c.ReadFrame().code, "8002");
    EXPECT_EQ(c.ReadFrame().body, Gbk("文件的压缩格式不正确，服务器端解压失败！"));
  }
  // The log file quotes all 64 header bytes of the bad length.
  EXPECT_TRUE(server.WaitForOutput("解压缩文件temprecv.zip失败"));
  const std::string log = ReadFile(server.program_folder() + "Levyhall260415.log");
  EXPECT_NE(log.find("  processsb error [S              ]申报时，数据包报文头出现问题 报文:[" +
                     RequestHeaderBytes("1001", kToday, "S", "12a4") + "]\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(server.Stop(), 0);
}

TEST(DockrecvIntegration, StopTimeIsStrictlyLater) {
  const std::string settings = "\"stoprecv\"=dword:00000001\r\n\"recvstoptime\"=\"17:00:00\"";
  {
    DockrecvProcess at_stop(settings, "20260415170000");
    ASSERT_TRUE(at_stop.Start()) << at_stop.Stderr();
    UploadClient c(at_stop.port());
    EXPECT_EQ(c.ReadFrame().code, "7000");
    c.Send(RequestHeaderBytes("1001", kToday, "S", "10"));
    EXPECT_EQ(c.ReadFrame().code, "8001");
  }
  DockrecvProcess after(settings, "20260415170001");
  ASSERT_TRUE(after.Start()) << after.Stderr();
  for (const char* code : {"1001", "1002"}) {  // every request code
    UploadClient c(after.port());
    EXPECT_EQ(c.ReadFrame().code, "7000");
    c.Send(RequestHeaderBytes(code, kToday, "S", "10"));
    const Frame f = c.ReadFrame();
    EXPECT_EQ(f.code, "9999") << code;
    EXPECT_EQ(f.body, Gbk("已经超过服务停止时间！"));
    EXPECT_TRUE(c.SeesClose());
  }
  EXPECT_TRUE(after.WaitForOutput("00 已经超过设定停止时间.."));
  EXPECT_NE(ReadFile(after.program_folder() + "Levyhall260415.log")
                .find("  processsb error [S              ] 已经超过设定停止时间..\r\n"),
            std::string::npos);
}

TEST(DockrecvIntegration, WatchdogAndAbortedBodies) {
  DockrecvProcess server("\"MaxTimeOut\"=dword:00000002\r\n\"MaxConnectCount\"=dword:00000003",
                         kClock);
  ASSERT_TRUE(server.Start()) << server.Stderr();
  {  // Silent after the greeting: closed by the watchdog, no frame.
    UploadClient c(server.port());
    EXPECT_EQ(c.ReadFrame().code, "7000");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.SeesClose());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
  {  // Stalls in the middle of the body: closed, the partial archive removed.
    UploadClient c(server.port());
    EXPECT_EQ(c.ReadFrame().code, "7000");
    c.Send(RequestHeaderBytes("1001", kToday, "STALL", "100000"));
    EXPECT_EQ(c.ReadFrame().code, "8001");
    c.Send(std::string(5000, 'p'));
    EXPECT_TRUE(c.SeesClose());
  }
  {  // Closes in the middle of the body: fails at once, the partial archive removed.
    UploadClient c(server.port());
    EXPECT_EQ(c.ReadFrame().code, "7000");
    c.Send(RequestHeaderBytes("1001", kToday, "HALF", "100000"));
    EXPECT_EQ(c.ReadFrame().code, "8001");
    c.Send(std::string(5000, 'p'));
    c.Close();
  }
  EXPECT_TRUE(server.WaitForOutput(" 接收上传文件失败"));  // whichever slot it had
  for (int i = 0; i < 500 && !FilesBelow(server.program_folder() + "tmprec").empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(FilesBelow(server.program_folder() + "tmprec").empty());
  EXPECT_EQ(server.Stop(), 0);
}

TEST(DockrecvIntegration, BusySlotsTurnClientsAway) {
  DockrecvProcess server("\"MaxConnectCount\"=dword:00000001", kClock);
  ASSERT_TRUE(server.Start()) << server.Stderr();
  {
    UploadClient first(server.port());
    EXPECT_EQ(first.ReadFrame().code, "7000");
    UploadClient second(server.port());
    const Frame busy = second.ReadFrame();
    EXPECT_EQ(busy.header, EmptyHeader("7999"));
    EXPECT_TRUE(second.SeesClose());
  }
  ASSERT_TRUE(server.WaitForOutput("00 关闭连接"));
  UploadClient third(server.port());
  EXPECT_EQ(third.ReadFrame().code, "7000");  // slot 0 again
}

TEST(DockrecvIntegration, UnsafeNamesAndArchivesAreRefused) {
  DockrecvProcess server("\"MaxUnpackedSize\"=dword:00000001", kClock);
  ASSERT_TRUE(server.Start()) << server.Stderr();
  common::testing::TempDir scratch;
  const std::string plain = MakeArchive(scratch, {{"escaped.txt", "evil"}});
  const std::string unpack_failed = Gbk("文件的压缩格式不正确，服务器端解压失败！");

  for (const char* submitter : {"..\\..\\x", "\\tmp\\x", "C:\\x", "a\\..\\..\\x"}) {
    const std::vector<Frame> frames = Upload(server.port(), submitter, plain);
    ASSERT_EQ(frames.size(), 3u) << submitter;
    EXPECT_EQ(frames[1].code, "8002");
    EXPECT_EQ(frames[2].code, "9999");
    EXPECT_EQ(frames[2].body, unpack_failed);
  }
  const std::string slip = MakeArchive(scratch, {{"ok.txt", "ok"}, {"../../slip.txt", "evil"}});
  std::vector<Frame> frames = Upload(server.port(), "S", slip);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].body, unpack_failed);
  // More than MaxUnpackedSize (1 MiB) once unpacked.
  const std::string bomb = MakeArchive(scratch, {{"zeros", std::string(2 << 20, '\0')}});
  frames = Upload(server.port(), "S", bomb);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].body, unpack_failed);

  std::vector<std::string> escaped;
  for (const auto& f : FilesBelow(server.temp_folder())) {
    if (f.find("escaped") != std::string::npos || f.find("slip") != std::string::npos ||
        f.find("zeros") != std::string::npos || f.find("ok.txt") != std::string::npos) {
      escaped.push_back(f);
    }
  }
  EXPECT_TRUE(escaped.empty()) << escaped.front();
  EXPECT_FALSE(fs::exists("/tmp/x/escaped.txt"));
  EXPECT_TRUE(FilesBelow(server.root_folder()).empty());
  EXPECT_EQ(server.Stop(), 0);
}

TEST(DockrecvIntegration, MetricsCountRepliesBytesAndUnpackFailures) {
  // The port from the settings file (0: a free one, printed at start).
  DockrecvProcess server("\"MetricsPort\"=dword:00000000", kClock);
  ASSERT_TRUE(server.Start()) << server.Stderr();
  const std::string marker = "Dockrecv metrics on 127.0.0.1:";
  const std::string out = server.Stdout();
  ASSERT_NE(out.find(marker), std::string::npos) << out;
  const int port = std::stoi(out.substr(out.find(marker) + marker.size()));
  const metrics::HttpReply health = metrics::HttpGet(port, "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");

  common::testing::TempDir scratch;
  const std::string good = MakeArchive(scratch, {{"a.txt", "abc"}});
  const std::string broken = "this is no archive";
  ASSERT_EQ(Upload(server.port(), "S1", good).back().code, "0000");
  ASSERT_EQ(Upload(server.port(), "S2", broken).back().code, "9999");

  // A reply is counted once sent, which may be just after the client has read it.
  std::string text;
  for (int i = 0; i < 100; ++i) {
    text = metrics::HttpGet(port, "/metrics").body;
    if (metrics::SampleValue(text, "dockrecv_replies_total{code=\"9999\"}")) break;
    std::this_thread::sleep_for(50ms);
  }
  auto sample = [&](const char* series) { return metrics::SampleValue(text, series).value_or(-1); };
  EXPECT_EQ(sample("dockrecv_replies_total{code=\"8001\"}"), 2) << text;
  EXPECT_EQ(sample("dockrecv_replies_total{code=\"8002\"}"), 3);
  EXPECT_EQ(sample("dockrecv_replies_total{code=\"0000\"}"), 1);
  EXPECT_EQ(sample("dockrecv_replies_total{code=\"9999\"}"), 1);
  EXPECT_EQ(sample("dockrecv_received_bytes_total"),
            static_cast<double>(good.size() + broken.size()));
  EXPECT_EQ(sample("dockrecv_unpack_failures_total"), 1);
  EXPECT_EQ(server.Stop(), 0);
  // The program's save keeps the value it does not manage.
  EXPECT_NE(ReadFile(server.settings_file()).find("\"MetricsPort\"=dword:00000000"),
            std::string::npos);
}

// The service's own temporaries in the root folder, by name.
std::vector<std::string> Temporaries(const std::string& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".dockrecv-", 0) == 0 && name != ".dockrecv-notes.txt") found.push_back(name);
  }
  return found;
}

TEST(DockrecvIntegration, KilledDuringExtractionLeavesNothingAfterTheNextStart) {
  DockrecvProcess server("", kClock);
  ASSERT_TRUE(server.Start()) << server.Stderr();
  // Files of others in the root folder stay, whatever their names.
  fs::create_directories(server.root_folder());
  common::testing::WriteFile(server.root_folder() + ".dockrecv-notes.txt", "mine");
  common::testing::WriteFile(server.root_folder() + "earlier.txt", "kept");

  // Three entries of 48 MiB of zeros: long enough an extraction to be caught in the act.
  common::testing::TempDir scratch;
  const std::string zeros(48 << 20, '\0');
  const std::string archive =
      MakeArchive(scratch, {{"a.bin", zeros}, {"b.bin", zeros}, {"c.bin", zeros}});
  UploadClient c(server.port());
  ASSERT_EQ(c.ReadFrame().code, "7000");
  c.Send(RequestHeaderBytes("1001", kToday, "BIG", std::to_string(archive.size())));
  ASSERT_EQ(c.ReadFrame().code, "8001");
  c.Send(archive);
  bool caught = false;
  for (int i = 0; i < 20000 && !caught; ++i) {
    caught = !Temporaries(server.root_folder()).empty();
    if (!caught) std::this_thread::sleep_for(500us);
  }
  ASSERT_TRUE(caught) << "no temporary seen during the extraction";
  server.Kill();
  EXPECT_FALSE(Temporaries(server.root_folder()).empty());
  EXPECT_FALSE(fs::exists(server.root_folder() + "a.bin"));  // nothing renamed into place yet

  ASSERT_TRUE(server.Start()) << server.Stderr();
  EXPECT_TRUE(Temporaries(server.root_folder()).empty());
  EXPECT_TRUE(FilesBelow(server.program_folder() + "tmprec").empty());
  EXPECT_EQ(ReadFile(server.root_folder() + ".dockrecv-notes.txt"), "mine");
  EXPECT_EQ(ReadFile(server.root_folder() + "earlier.txt"), "kept");
  EXPECT_NE(ReadFile(server.program_folder() + "Levyhall260415.log")
                .find("removed leftover temporary file " + server.root_folder() + ".dockrecv-"),
            std::string::npos);
  EXPECT_EQ(server.Stop(), 0);
}

// A submitter that reconnects as soon as it sees the close finds the slot free again.
TEST(DockrecvIntegration, ReconnectingSubmitterFindsTheSlotFree) {
  DockrecvProcess server("\"MaxConnectCount\"=dword:00000001", kClock);
  ASSERT_TRUE(server.Start()) << server.Stderr();
  int refused = 0;
  for (int i = 0; i < 300; ++i) {
    UploadClient c(server.port());
    const Frame greeting = c.ReadFrame();
    if (greeting.code == "7999") {
      ++refused;
      continue;
    }
    ASSERT_EQ(greeting.code, "7000");
    c.Send(RequestHeaderBytes("1002", kToday, "S", "10"));  // closed without a reply
    ASSERT_TRUE(c.SeesClose());
  }
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(server.Stop(), 0);
}

// A settings file that does not read as stored stops the program before it listens, names
// file, line and problem, and is left exactly as it was.
TEST(DockrecvIntegration, SettingsFileThatDoesNotReadStopsTheProgram) {
  struct Case {
    const char* text;  // the whole file; "%ROOT%" stands for the root folder
    const char* problem;
  } cases[] = {
      {"REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Brellix\\03020101]\r\n"
       "\"ServerIP\"=\"127.0.0.1\r\n\"ListenPort\"=dword:00000000\r\n"
       "\"MaxConnectCount\"=dword:00000007\r\n",
       "line 4: cannot read the value \"ServerIP\""},
      {"REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Brellix\\03020101]\r\n"
       "\"ServerIP\"=\"127.0.0.1\"\r\n\"ListenPort\"=\"1225\"\r\n",
       "line 5: Invalid data type for 'ListenPort'"},
      {"REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Brellix\\03020101]\r\n"
       "\"ServerIP\"=\"127.0.0.1\"\r\n\"Other\"=dword:xyz\r\n",
       "line 5: cannot read this line: \"Other\"=dword:xyz"},
      {"[HKEY_CURRENT_USER\\Software\\Brellix\\03020101]\r\n\"ListenPort\"=dword:00000000\r\n",
       "line 1: not a REGEDIT4 settings file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    DockrecvProcess server("", kClock);
    common::testing::WriteFile(server.settings_file(), c.text);
    EXPECT_FALSE(server.Start());
    EXPECT_EQ(server.exit_status(), 2);
    EXPECT_NE(server.Stderr().find("settings file " + server.settings_file() + " " + c.problem),
              std::string::npos)
        << server.Stderr();
    EXPECT_EQ(ReadFile(server.settings_file()), c.text);
  }
}

// At stop only values that changed while it ran are written, into the file as it is then: an
// operator's edit made meanwhile stays.
TEST(DockrecvIntegration, StopWritesOnlyChangedValuesAndKeepsTheOperatorsEdits) {
  // An empty ServerIP (the later line wins) becomes 127.0.0.1 in force: a changed value.
  DockrecvProcess server("\"ServerIP\"=\"\"\r\n\"MaxConnectCount\"=dword:00000002", kClock);
  ASSERT_TRUE(server.Start()) << server.Stderr();
  const std::string edited =
      "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Brellix\\03020101]\r\n"
      "\"ServerIP\"=\"\"\r\n\"ListenPort\"=dword:000004d1\r\n"
      "\"MaxConnectCount\"=dword:00000009\r\n\"AutoPwd\"=\"set by hand\"\r\n";
  common::testing::WriteFile(server.settings_file(), edited);
  EXPECT_EQ(server.Stop(), 0);
  const std::string saved = ReadFile(server.settings_file());
  EXPECT_NE(saved.find("\"ServerIP\"=\"127.0.0.1\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"ListenPort\"=dword:000004d1"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"MaxConnectCount\"=dword:00000009"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"AutoPwd\"=\"set by hand\""), std::string::npos) << saved;
  EXPECT_EQ(saved.find("MaxSendFileSize"), std::string::npos) << saved;  // unchanged: not written
}

TEST(DockrecvIntegration, StartUpFailureExitsNonZero) {
  DockrecvProcess server("\"ServerIP\"=\"192.0.2.1\"", kClock);
  EXPECT_FALSE(server.Start());
  EXPECT_NE(server.Stderr().find("初始化出错,无法绑定!"), std::string::npos) << server.Stderr();

  DockrecvProcess bad_networks("\"AllowedNetworks\"=\"10.0.0.0/8, 192.168.1.300\"", kClock);
  EXPECT_FALSE(bad_networks.Start());
  EXPECT_NE(bad_networks.Stderr().find("初始化出错，允许连接的网络设置有误：192.168.1.300"),
            std::string::npos)
      << bad_networks.Stderr();
}

TEST(DockrecvIntegration, AllowedNetworksCloseOtherClientsBeforeTheGreeting) {
  DockrecvProcess server("\"AllowedNetworks\"=\"10.0.0.0/8\"", kClock);
  ASSERT_TRUE(server.Start()) << server.Stderr();
  UploadClient c(server.port());
  EXPECT_TRUE(c.SeesClose());
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(ReadFile(server.program_folder() + "Levyhall260415.log")
                .find("refused 1 connection(s) from networks not allowed, the last from 127.0.0.1"),
            std::string::npos);
}

// The window without a display: one line that says what to do, exit status 2, before the
// window toolkit could abort.
TEST(DockrecvIntegration, StartUpFailureWithoutDisplayForTheWindow) {
  common::testing::TempDir folder;
  const std::string program = folder.file("Dockrecv");
  std::error_code ec;
  fs::create_hard_link(g_dockrecv_binary, program, ec);
  if (ec) fs::copy_file(g_dockrecv_binary, program);
  const common::testing::Finished f =
      common::testing::RunWithoutDisplay(program, {}, folder.path());
  EXPECT_EQ(f.status, 2) << f.err;
  EXPECT_EQ(f.err, "no display; start it with --headless\n");
}

TEST(DockrecvIntegration, OneAddressCannotHoldEverySlot) {
  // Three slots; by default one address may hold all but one of them.
  DockrecvProcess server("\"MaxConnectCount\"=dword:00000003", kClock);
  ASSERT_TRUE(server.Start()) << server.Stderr();
  std::vector<std::unique_ptr<UploadClient>> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(std::make_unique<UploadClient>(server.port(), "127.0.0.2"));
    ASSERT_TRUE(silent.back()->connected());
    EXPECT_EQ(silent.back()->ReadFrame().code, i < 2 ? "7000" : "7999") << i;
  }
  // Another machine still gets the greeting and the last slot.
  UploadClient real(server.port(), "127.0.0.3");
  EXPECT_EQ(real.ReadFrame().code, "7000");
  // A setting widens the share (here to every slot).
  DockrecvProcess wide(
      "\"MaxConnectCount\"=dword:00000002\r\n"
      "\"MaxConnectionsPerAddress\"=dword:00000002",
      kClock);
  ASSERT_TRUE(wide.Start()) << wide.Stderr();
  UploadClient a(wide.port(), "127.0.0.2"), b(wide.port(), "127.0.0.2");
  EXPECT_EQ(a.ReadFrame().code, "7000");
  EXPECT_EQ(b.ReadFrame().code, "7000");
}

}  // namespace
}  // namespace receiver::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--dockrecv=", 0) == 0) receiver::testing::g_dockrecv_binary = arg.substr(11);
  }
  if (receiver::testing::g_dockrecv_binary.empty()) {
    std::fprintf(stderr, "usage: %s --dockrecv=<path of Dockrecv>\n", argv[0]);
    return 2;
  }
  return RUN_ALL_TESTS();
}
