// A small WebDriver client for the browser test: chromedriver on a loopback port, driven with
// plain HTTP and JSON (W3C WebDriver), headless Chromium behind it.
//
//   ChromeDriver driver("/usr/bin/chromedriver", "/usr/bin/chromium");  // starts chromedriver
//   WebSession s(driver);                   // a browser with a fresh profile
//   s.Navigate("http://127.0.0.1:8215/");
//   for (auto& e : s.FindAll("table#stations tbody tr")) s.Text(e);
//   s.Screenshot("list.png");
//
// Every call throws std::runtime_error with chromedriver's answer when it fails.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/test_support.h"
#include "database/testing/postgres_cluster.h"
#include "uploader/tests/child_process.h"

namespace uploadview::testing {

// Collects 6 bits per alphabet character and emits a byte whenever 8 or more bits are held.
// Anything outside the alphabet, including '=', is skipped. For example, "TWE=" gives 19, 22 and
// 4, which decode to "Ma".
inline std::string DecodeBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int bits = 0, acc = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) continue;  // padding and line breaks
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

// Owns the chromedriver child process for its whole lifetime. The constructor polls /status up to
// 300 × 100 ms until value.ready is true, and otherwise throws with the process output.
class ChromeDriver {
 public:
  ChromeDriver(const std::string& chromedriver, std::string chromium)
      : chromium_(std::move(chromium)), port_(db::testing::PostgresCluster::FreePort()) {
    process_ = std::make_unique<uploader::testing::ChildProcess>(
        chromedriver, std::vector<std::string>{"--port=" + std::to_string(port_)});
    httplib::Client c("127.0.0.1", port_);
    for (int i = 0; i < 300; ++i) {
      if (auto r = c.Get("/status"); r && r->status == 200) {
        auto j = nlohmann::json::parse(r->body, nullptr, false);
        if (!j.is_discarded() && j["value"].value("ready", false)) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("chromedriver did not become ready: " + process_->Output());
  }

  int port() const { return port_; }
  const std::string& chromium() const { return chromium_; }

 private:
  std::string chromium_;
  int port_;
  std::unique_ptr<uploader::testing::ChildProcess> process_;
};

// An element is the identifier string chromedriver returns, passed back in element paths.
class WebSession {
 public:
  using Element = std::string;

  explicit WebSession(const ChromeDriver& driver) : client_("127.0.0.1", driver.port()) {
    client_.set_read_timeout(120, 0);
    client_.set_connection_timeout(10, 0);
    // Each session uses a new temporary profile, the zh-CN language and a fixed window size, so
    // repeated runs render and screenshot the same way.
    nlohmann::json args = {"--headless",
                           "--no-sandbox",
                           "--disable-gpu",
                           "--disable-quic",
                           "--no-first-run",
                           "--disable-background-networking",
                           "--disable-component-update",
                           "--disable-sync",
                           "--disable-dev-shm-usage",
                           "--lang=zh-CN",
                           "--window-size=1400,900",
                           "--user-data-dir=" + profile_.path()};
    nlohmann::json caps = {
        {"capabilities",
         {{"alwaysMatch",
           {{"browserName", "chrome"},
            {"goog:chromeOptions", {{"binary", driver.chromium()}, {"args", args}}}}}}}};
    // POST /session answers with the new session's id inside value. Every later path is built from
    // that id.
    id_ = Call("POST", "/session", caps)["sessionId"].get<std::string>();
  }

  // Ends the browser session. Errors are swallowed because a destructor must not throw.
  ~WebSession() {
    try {
      Call("DELETE", Path(""), nullptr);
    } catch (const std::exception&) {
    }
  }

  void Navigate(const std::string& url) { Call("POST", Path("/url"), {{"url", url}}); }
  std::string Url() { return Call("GET", Path("/url"), nullptr).get<std::string>(); }
  std::string Title() { return Call("GET", Path("/title"), nullptr).get<std::string>(); }

  std::vector<Element> FindAll(const std::string& css) {
    std::vector<Element> out;
    for (const auto& e :
         Call("POST", Path("/elements"), {{"using", "css selector"}, {"value", css}})) {
      // Each found element is an object with a single key, so its first value is the identifier.
      out.push_back(e.begin().value().get<std::string>());
    }
    return out;
  }
  Element Find(const std::string& css) {
    auto all = FindAll(css);
    if (all.empty()) throw std::runtime_error("no element matches " + css);
    return all.front();
  }
  std::string Text(const Element& e) {
    return Call("GET", Path("/element/" + e + "/text"), nullptr).get<std::string>();
  }
  std::string TextOf(const std::string& css) { return Text(Find(css)); }
  void Click(const Element& e) {
    // The click endpoint is sent an empty JSON object as its body rather than null.
    Call("POST", Path("/element/" + e + "/click"), nlohmann::json::object());
  }

  // Saves a PNG of the viewport.
  void Screenshot(const std::string& path) {
    const std::string png =
        DecodeBase64(Call("GET", Path("/screenshot"), nullptr).get<std::string>());
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << png;
  }

 private:
  std::string Path(const std::string& rest) { return "/session/" + id_ + rest; }

  nlohmann::json Call(const std::string& method, const std::string& path,
                      const nlohmann::json& body) {
    // GET and DELETE send no body. Every other method is sent as a POST with the JSON body.
    httplib::Result r = method == "GET" ? client_.Get(path.c_str())
                        : method == "DELETE"
                            ? client_.Delete(path.c_str())
                            : client_.Post(path.c_str(), body.dump(), "application/json");
    if (!r) throw std::runtime_error(method + " " + path + ": no answer from chromedriver");
    auto j = nlohmann::json::parse(r->body, nullptr, false);
    // A non-200 status or a body that is not JSON throws with the status and the first 2000
    // characters of the body. Otherwise only the "value" member is returned.
    if (r->status != 200 || j.is_discarded()) {
      throw std::runtime_error(method + " " + path + ": " + std::to_string(r->status) + " " +
                               r->body.substr(0, 2000));
    }
    return j["value"];
  }

  // The profile folder is declared first, so it is destroyed after the client and the id.
  common::testing::TempDir profile_;
  httplib::Client client_;
  std::string id_;
};

}  // namespace uploadview::testing
