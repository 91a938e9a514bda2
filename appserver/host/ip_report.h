// The public-IP report to the proxy server.
//
// The proxy server sees the address the station calls from; the request only names the
// machine. Timer1 sends "http://<proxy>/GetIP/GetIP.asp?PC_ID=<id>&Company=", the button
// "发送IP" the same without "&Company=". <id> is MachineIdentifier percent-encoded (every byte
// but A-Z a-z 0-9 - . _ ~). Nothing is sent when the proxy address, the interval text or the
// identifier is empty. The timer swallows every failure; the button reports the outcome with
// "发送成功！    " or "发送IP失败，请检查网络是否正常！    ".
#pragma once

#include <functional>
#include <string>

#include "appserver/host/host_ui.h"
#include "appserver/host/http_get.h"

namespace appserver {

inline constexpr const char* kReportAccept = "text/html, */*";
inline constexpr const char* kReportSent = "发送成功！    ";
inline constexpr const char* kReportFailed = "发送IP失败，请检查网络是否正常！    ";

struct ReportSettings {
  std::string proxy;          // DLFWQ / fwqip, trimmed
  std::string interval_text;  // DLFWQ / sjjg, trimmed
  std::string machine_identifier;
};

using HttpGetter = std::function<HttpResult(const std::string& url, const std::string& accept)>;

std::string PercentEncode(const std::string& text);

// The report URL; `periodic` adds "&Company=". Empty when one of the three values is empty.
std::string ReportUrl(const ReportSettings& s, bool periodic);

// Timer1: sends the periodic report and ignores the outcome.
void SendPeriodicReport(const ReportSettings& s, const HttpGetter& get);
// "发送IP": sends the report and shows the outcome (nothing when a value is missing).
void SendReportFromButton(const ReportSettings& s, const HttpGetter& get, HostUi& ui);

}  // namespace appserver
