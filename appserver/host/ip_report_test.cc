/*
 * Tests the report URLs and the button's outcome boxes against a real local HTTP server, then the
 * updater's command line and the upgrade question. ReportServer binds a free loopback port, serves
 * on its own thread, records the Accept header it received, waits delay_ms and answers with a
 * fixed status; its destructor stops and joins that thread.
 */
#include "appserver/host/ip_report.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "appserver/host/fake_host_ui.h"
#include "appserver/host/upgrade.h"

namespace appserver {
namespace {

TEST(IpReport, UrlsAndTheirConditions) {
  // ä is two bytes in UTF-8, so it encodes as %C3%A4; the '/' and the space are encoded too.
  ReportSettings s{"10.1.2.3:81", "15", "id/ä 1"};
  EXPECT_EQ(ReportUrl(s, true),
            "http://10.1.2.3:81/GetIP/GetIP.asp?PC_ID=id%2F%C3%A4%201&Company=");
  EXPECT_EQ(ReportUrl(s, false), "http://10.1.2.3:81/GetIP/GetIP.asp?PC_ID=id%2F%C3%A4%201");
  // Each value is emptied in turn; the button must then neither call the getter nor show a box.
  for (ReportSettings empty : {ReportSettings{"", "15", "m"}, ReportSettings{"p", "", "m"},
                               ReportSettings{"p", "15", ""}}) {
    EXPECT_EQ(ReportUrl(empty, true), "");
    testing::FakeHostUi ui;
    int calls = 0;
    SendReportFromButton(
        empty,
        [&](const std::string&, const std::string&) {
          ++calls;
          return HttpResult{true, 200, ""};
        },
        ui);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(ui.messages.empty());  // nothing, not even a message
  }
}

// A local HTTP server answering the report page with the given status, after `delay_ms`.
class ReportServer {
 public:
  ReportServer(int status, int delay_ms) {
    http_.Get("/GetIP/GetIP.asp", [=, this](const httplib::Request& r, httplib::Response& res) {
      accept_ = r.get_header_value("Accept");
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      res.status = status;
      res.set_content("x", "text/html");
    });
    // The port is bound before the listening thread starts, so Settings can name it at once.
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
  }
  ~ReportServer() {
    http_.stop();
    thread_.join();
  }
  ReportSettings Settings() const { return {"127.0.0.1:" + std::to_string(port_), "1", "m1"}; }
  std::string accept_;

 private:
  httplib::Server http_;
  int port_ = 0;
  std::thread thread_;
};

TEST(IpReport, ButtonReportsSuccessAndEachKindOfFailure) {
  const HttpGetter get = [](const std::string& url, const std::string& accept) {
    // Short time-outs: the 3000 ms server delay overruns the 1500 ms total.
    return HttpGet(url, accept, 1000, 1500);
  };
  {
    ReportServer ok(200, 0);
    testing::FakeHostUi ui;
    SendReportFromButton(ok.Settings(), get, ui);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "发送成功！    ");
    EXPECT_EQ(ui.messages[0].icon, BoxIcon::kInformation);
    EXPECT_EQ(ok.accept_, "text/html, */*");
  }
  // 500 and 404 fail on status, the delayed 200 on the total time-out; all three show the same
  // error box.
  for (auto [status, delay] : {std::pair{500, 0}, std::pair{404, 0}, std::pair{200, 3000}}) {
    ReportServer bad(status, delay);
    testing::FakeHostUi ui;
    SendReportFromButton(bad.Settings(), get, ui);  // the slow one ends at the total time-out
    ASSERT_EQ(ui.messages.size(), 1u) << status;
    EXPECT_EQ(ui.messages[0].text, "发送IP失败，请检查网络是否正常！    ");
    EXPECT_EQ(ui.messages[0].title, "软件错误信息");
  }
  testing::FakeHostUi ui;
  // Port 1 on loopback refuses the connection; the periodic send shows nothing and has no UI to
  // show it on.
  SendPeriodicReport({"127.0.0.1:1", "1", "m"}, get);  // refused, and silent
  EXPECT_FALSE(HttpGet("http://127.0.0.1:1/", "*/*", 500, 500).ok);
}

TEST(Upgrade, UpdaterCommandLineLayout) {
  const auto args = UpdaterArguments("10.0.0.5", "1.12.0101.1", "Ledgerwell");
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(UpdaterCommandLine("download", args),
            "download  \"VelmoraDMS系统应用服务器\"  \"Configure.ini\" \"VERSION\" \"VersionNo\" "
            "\"http://10.0.0.5/upgrade/Ledgerwell.rar\" \"Ledgerwell.rar\" \"1.12.0101.1\"  "
            "\"Ledgerwell\"");
  EXPECT_EQ(UpgradeQuestion("1.11.0415.1", "1.11.0415.1"), kLatestQuestion);
  // As text 1.9 would sort after 1.11, so this expects the parts compared as numbers, with 9 below
  // 11 meaning nothing newer.
  EXPECT_EQ(UpgradeQuestion("1.9.0101.1", "1.11.0415.1"), kLatestQuestion);
  EXPECT_EQ(UpgradeQuestion("1.11.0415.10", "1.11.0415.1"),
            "有新版本[1.11.0415.10]发布，您使用的版本是[1.11.0415.1]。\r\n是否现在更新？");
}

}  // namespace
}  // namespace appserver
