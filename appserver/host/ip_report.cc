/*
 * Builds the public-IP report URL and sends it through an injected getter: silently for the timer,
 * with an outcome box for the button. Both start from ReportUrl, whose empty result means send
 * nothing.
 */
#include "appserver/host/ip_report.h"

namespace appserver {

std::string PercentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble then low: '/' (0x2F) becomes %2F, a space %20.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string ReportUrl(const ReportSettings& s, bool periodic) {
  if (s.interval_text.empty() || s.proxy.empty() || s.machine_identifier.empty()) return {};
  std::string url =
      "http://" + s.proxy + "/GetIP/GetIP.asp?PC_ID=" + PercentEncode(s.machine_identifier);
  if (periodic) url += "&Company=";
  return url;
}

void SendPeriodicReport(const ReportSettings& s, const HttpGetter& get) {
  const std::string url = ReportUrl(s, true);
  if (url.empty()) return;
  try {
    get(url, kReportAccept);
  } catch (...) {
    // The periodic report is silent whatever happens.
  }
}

void SendReportFromButton(const ReportSettings& s, const HttpGetter& get, HostUi& ui) {
  const std::string url = ReportUrl(s, false);
  if (url.empty()) return;
  HttpResult r;
  try {
    r = get(url, kReportAccept);
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  if (r.ok) {
    ShowInfoBox(ui, kReportSent);
  } else {
    ShowErrorBox(ui, kReportFailed);
  }
}

}  // namespace appserver
