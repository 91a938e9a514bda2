/*
 * Serves the read-only HTTP front end over StatusReader: a refresh thread replaces a shared
 * Snapshot every refresh_seconds, list requests copy and re-judge that snapshot, and station
 * requests call ReadStation directly. Impl holds all state; its mutex guards only the snapshot
 * pointer and the stop flag, so a database read never blocks a list request. Every request first
 * passes a pre-routing handler that sets the common headers, applies the network filter and
 * rejects methods other than GET and HEAD. Start parses the network list, takes the first snapshot
 * and launches the listener and refresh threads; Stop, also run by the destructor, wakes and joins
 * both before Impl is destroyed.
 */
#include "uploadview/status_server.h"

#include "common/metrics/metrics.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <httplib.h>

#include <chrono>
#include <stdexcept>

#include "remote/transport/network_filter.h"
#include "uploadview/render.h"

namespace uploadview {
namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kJson = "application/json; charset=utf-8";

// The peer's address as a socket address for the network filter; false when unreadable.
bool PeerAddress(const std::string& text, sockaddr_storage& out) {
  // The structure is zeroed first so the port and unused fields are 0; IPv4 text is tried before
  // IPv6.
  out = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    return true;
  }
  return false;
}

// Applied in the pre-routing handler, so rejected requests carry these headers too.
void CommonHeaders(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Referrer-Policy", "no-referrer");
  // The pages carry no script and load nothing: only their own inline style.
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; "
                 "form-action 'none'; frame-ancestors 'none'");
}

void Message(httplib::Response& res, int status, std::string_view title, std::string_view text) {
  res.status = status;
  res.set_content(RenderMessageHtml(title, text), kHtml);
}

}  // namespace

struct StatusServer::Impl {
  Impl(ServerSettings s, ReaderSettings r, const common::Clock& c, LogFn l)
      : settings(std::move(s)), reader(std::move(r)), clock(c), log(std::move(l)) {}

  ServerSettings settings;
  StatusReader reader;
  const common::Clock& clock;
  LogFn log;
  remote::NetworkFilter networks;
  httplib::Server http;
  std::thread listener;
  std::thread refresher;

  std::mutex mutex;  // guards snapshot and stopping
  std::condition_variable wake;
  // The snapshot is shared and const, so a handler keeps the one it took alive even after Refresh
  // replaces it.
  std::shared_ptr<const Snapshot> snapshot;
  bool stopping = false;

  void Log(const std::string& line) {
    if (log) log(line);
  }

  std::shared_ptr<const Snapshot> Current() {
    // Only the pointer is copied under the lock; the rows are read without it.
    std::lock_guard lock(mutex);
    return snapshot;
  }

  void Refresh() {
    // The read runs without holding mutex, so list requests keep being served from the old
    // snapshot meanwhile.
    auto next = std::make_shared<Snapshot>(reader.ReadAll(clock.Now(), settings.rules));
    std::shared_ptr<const Snapshot> previous;
    {
      std::lock_guard lock(mutex);
      previous = snapshot;
      // A failed read keeps the rows of the last good one on show, under the error.
      if (!next->error.empty() && previous && !previous->rows.empty()) {
        // The copy keeps the old rows and taken_at but carries the new error.
        auto kept = std::make_shared<Snapshot>(*previous);
        kept->error = next->error;
        next = kept;
      }
      snapshot = next;
    }
    const bool failed = !next->error.empty();
    metrics::GetCounter("uploadview_reads_total", "Reads of the station list, by result.",
                        {{"result", failed ? "failed" : "ok"}})
        .Increment();
    metrics::GetGauge("uploadview_stations", "Stations and branches on show.")
        .Set(static_cast<double>(next->rows.size()));
    // Only changes are logged: a run of ok, error A, error A, error B, ok logs A, B and the
    // recovery once each.
    if (failed && (!previous || previous->error != next->error)) {
      Log("读取售后数据库失败：" + next->error);
    } else if (!failed && previous && !previous->error.empty()) {
      Log("售后数据库读取恢复正常");
    }
  }

  void RefreshLoop() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      // Start has already read once, so the first refresh here comes one interval later; the
      // predicate lets a Stop before or during the wait end the loop at once.
      wake.wait_for(lock, std::chrono::seconds(settings.refresh_seconds), [&] { return stopping; });
      if (stopping) break;
      // The lock is released during the read so Stop can set stopping; Stop then waits in join for
      // that read to finish.
      lock.unlock();
      Refresh();
      lock.lock();
    }
  }

  // Reads ?sort= and ?state=; false (and a 400 answer) when one is not understood.
  bool ReadQuery(const httplib::Request& req, httplib::Response& res, ListQuery& q) {
    if (req.has_param("sort")) {
      q.sort = req.get_param_value("sort");
      if (!IsSortKey(q.sort)) {
        Message(res, 400, "请求无效", "未知的排序方式：" + q.sort);
        return false;
      }
    }
    // An empty state means no filter.
    if (req.has_param("state") && !req.get_param_value("state").empty()) {
      const std::string st = req.get_param_value("state");
      q.state = ParseStateKey(st);
      if (!q.state) {
        Message(res, 400, "请求无效", "未知的状态：" + st);
        return false;
      }
    }
    return true;
  }

  void List(const httplib::Request& req, httplib::Response& res, bool json) {
    ListQuery q;
    if (!ReadQuery(req, res, q)) return;
    // Start stores a snapshot before the listener starts, so snap is not null once requests
    // arrive.
    std::shared_ptr<const Snapshot> snap = Current();
    // States and lags move with the clock: judge a copy of the rows now.
    std::vector<StationRow> rows = snap->rows;
    const common::LocalTime now = clock.Now();
    for (auto& r : rows) Judge(r, now, settings.rules);
    ListPage page;
    // The page holds raw pointers into snap and the local rows, valid only until this handler
    // returns.
    page.snapshot = snap.get();
    page.all = &rows;
    page.rows = SelectRows(rows, q);
    page.query = q;
    page.now = now;
    // 503 only when nothing can be shown; a failed read with kept rows answers with the rows and
    // the error.
    if (!snap->error.empty() && snap->rows.empty()) res.status = 503;
    if (json) {
      res.set_content(RenderListJson(page), kJson);
    } else {
      res.set_content(RenderListHtml(page), kHtml);
    }
  }

  void Station(const httplib::Request& req, httplib::Response& res, bool json) {
    // matches[1] is the path segment captured by the route pattern.
    const std::string fwzh = req.matches[1];
    if (!IsStationNumber(fwzh)) {
      Message(res, 404, "未找到服务站", "服务站号无效：" + fwzh);
      return;
    }
    const common::LocalTime now = clock.Now();
    StationDetail d = reader.ReadStation(fwzh, now, settings.rules);
    if (!d.error.empty()) {
      // The detail is still rendered, carrying its error.
      res.status = 503;
    } else if (!d.found) {
      Message(res, 404, "未找到服务站", "售后数据库中没有服务站 " + fwzh);
      // The HTML answer ends with the message; the JSON answer keeps the 404 and renders the
      // detail.
      if (!json) return;
    }
    std::shared_ptr<const Snapshot> snap = Current();
    if (json) {
      res.set_content(RenderStationJson(d, now), kJson);
    } else {
      res.set_content(RenderStationHtml(d, snap ? snap->published_version : "", now), kHtml);
    }
  }

  void Routes() {
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      CommonHeaders(res);
      // An empty filter admits every client.
      if (!networks.empty()) {
        sockaddr_storage peer;
        // An address that cannot be parsed is refused like one outside the networks.
        if (!PeerAddress(req.remote_addr, peer) ||
            !networks.Allows(reinterpret_cast<const sockaddr*>(&peer))) {
          Log("拒绝来自 " + req.remote_addr + " 的请求：不在允许的网络中");
          res.set_header("Connection", "close");
          Message(res, 403, "禁止访问", "此地址不在允许的网络中");
          return httplib::Server::HandlerResponse::Handled;
        }
      }
      if (req.method != "GET" && req.method != "HEAD") {
        res.set_header("Allow", "GET, HEAD");
        res.set_header("Connection", "close");
        Message(res, 405, "不支持的请求方法", "本程序只读，只接受 GET 和 HEAD。");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    http.Get("/", [this](const httplib::Request& q, httplib::Response& r) { List(q, r, false); });
    http.Get("/api/stations",
             [this](const httplib::Request& q, httplib::Response& r) { List(q, r, true); });
    http.Get(R"(/stations/([^/]+))",
             [this](const httplib::Request& q, httplib::Response& r) { Station(q, r, false); });
    http.Get(R"(/api/stations/([^/]+))",
             [this](const httplib::Request& q, httplib::Response& r) { Station(q, r, true); });
    // Every answer, by its status code (a handful of values: 200, 304, 400, 403, 404, 405, 503).
    http.set_logger([](const httplib::Request&, const httplib::Response& res) {
      metrics::GetCounter("uploadview_requests_total", "HTTP requests answered, by status code.",
                          {{"code", std::to_string(res.status)}})
          .Increment();
    });
    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      // Only a response with no body yet gets the generic page, so messages set by handlers (400,
      // 403, 404, 405) are kept.
      if (res.body.empty()) {
        CommonHeaders(res);
        res.set_content(RenderMessageHtml(std::to_string(res.status), "请求的页面不存在或无效。"),
                        kHtml);
      }
    });
    http.set_exception_handler(
        [this](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
          // A thrown value that is not a std::exception keeps this text.
          std::string what = "unknown error";
          try {
            std::rethrow_exception(ep);
          } catch (const std::exception& e) {
            what = e.what();
          } catch (...) {
          }
          Log("请求处理出错：" + what);
          Message(res, 500, "服务器内部错误", what);
        });
  }
};

StatusServer::StatusServer(ServerSettings settings, ReaderSettings reader,
                           const common::Clock& clock, LogFn log)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(reader), clock, std::move(log))) {
}

StatusServer::~StatusServer() {
  Stop();
}

void StatusServer::Refresh() {
  impl_->Refresh();
}

int StatusServer::Start() {
  Impl& m = *impl_;
  m.networks = remote::NetworkFilter::Parse(m.settings.allowed_networks);
  // The first read runs synchronously before binding, so the first page already has a snapshot,
  // which may carry an error.
  m.Refresh();
  // A thread count of zero or less still gets one worker.
  const int threads = std::max(1, m.settings.threads);
  m.http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  m.http.set_read_timeout(5, 0);
  m.http.set_write_timeout(5, 0);
  m.http.set_keep_alive_timeout(5);
  m.http.set_keep_alive_max_count(100);
  m.http.set_payload_max_length(1024);
  m.Routes();
  int port = m.settings.port;
  bool bound = false;
  if (port == 0) {
    // The library picks a free port and returns it; only a positive value counts as bound.
    port = m.http.bind_to_any_port(m.settings.address);
    bound = port > 0;
  } else {
    bound = m.http.bind_to_port(m.settings.address, port);
  }
  if (!bound) {
    // The message names the configured port, so it shows 0 when any port was asked for.
    throw std::runtime_error("cannot listen on " + m.settings.address + ":" +
                             std::to_string(m.settings.port));
  }
  port_ = port;
  // Both threads capture Impl by reference; it lives in impl_ until the destructor, which joins
  // them through Stop first.
  m.listener = std::thread([&m] { m.http.listen_after_bind(); });
  m.refresher = std::thread([&m] { m.RefreshLoop(); });
  return port_;
}

void StatusServer::Stop() {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.mutex);
    // Set under the lock so RefreshLoop cannot miss it between its check and its wait.
    m.stopping = true;
  }
  m.wake.notify_all();
  m.http.stop();
  // Joined threads are no longer joinable, so a second Stop only repeats the flag and http.stop.
  if (m.listener.joinable()) m.listener.join();
  if (m.refresher.joinable()) m.refresher.join();
}

}  // namespace uploadview
