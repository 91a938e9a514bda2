// Endpoint: /metrics and /healthz served by cpp-httplib on a thread of its own.
#include "common/metrics/endpoint.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/metrics/metrics.h"
#include "common/text_util.h"

namespace metrics {

namespace {

// The text is trimmed before parsing, so ' 9101 ' gives 9101; a non-integer or anything outside
// 0..65535 throws std::invalid_argument quoting the untrimmed text.
int ParsePort(const std::string& text) {
  long long n = 0;
  if (!common::ParseInt(common::Trim(text), n) || n < 0 || n > 65535)
    throw std::invalid_argument("not a port number: '" + text + "'");
  return static_cast<int>(n);
}

}  // namespace

bool ParseEndpointOption(const std::vector<std::string>& args, size_t& i,
                         EndpointOptions& options) {
  const std::string& a = args[i];
  // Takes the value after '=' in the same argument when there is one, else the next argument,
  // advancing i past it; an option as the last argument with no value throws.
  auto value = [&](const std::string& name) -> std::string {
    if (a.size() > name.size() && a[name.size()] == '=') return a.substr(name.size() + 1);
    if (i + 1 >= args.size()) throw std::invalid_argument(name + " needs a value");
    return args[++i];
  };
  // Matches the exact name or the name directly followed by '=', so '--metrics-portx' is no match;
  // a[name.size()] is in range because starts_with plus a != name means a is longer.
  auto is = [&](const std::string& name) {
    return a == name || (a.starts_with(name) && a[name.size()] == '=');
  };
  if (is("--metrics-port")) {
    options.port = ParsePort(value("--metrics-port"));
    return true;
  }
  if (is("--metrics-address")) {
    options.address = value("--metrics-address");
    options.address_given = true;
    // Both '--metrics-address=' and an empty following argument end here with
    // std::invalid_argument.
    if (options.address.empty()) throw std::invalid_argument("--metrics-address needs a value");
    return true;
  }
  return false;
}

std::string ApplyEndpointSettings(const std::string& port_text, const std::string& address_text,
                                  EndpointOptions& options) {
  const std::string address = common::Trim(address_text);
  // The settings' address applies only when it is non-empty and the command line gave none;
  // address_given marks that, since an address equal to the default cannot otherwise be told from
  // no address.
  if (!address.empty() && !options.address_given) options.address = address;
  // A port already set by the command line wins, and an empty or blank port text leaves the
  // endpoint off; both cases report no problem.
  if (options.port || common::Trim(port_text).empty()) return {};
  try {
    options.port = ParsePort(port_text);
  } catch (const std::invalid_argument& e) {
    // A bad port text is returned as a message, not thrown, and leaves the port unset: 'ninety'
    // gives a message and enabled() stays false.
    return std::string("metrics port setting ignored: ") + e.what();
  }
  return {};
}

std::string EndpointUsage() {
  return "  --metrics-port N      serve /metrics and /healthz on port N (default: the setting,\n"
         "                        else off; 0 picks a free port, printed at start)\n"
         "  --metrics-address A   address of that port (default: the setting, else 127.0.0.1)\n";
}

// State shared by callers and the server's threads: mu guards ready and reason, which the /healthz
// handler reads; port is 0 until a bind succeeds and again after Stop.
struct Endpoint::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mu;
  bool ready = false;
  std::string reason = "starting";
};

Endpoint::Endpoint() : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  // Two pool threads handle requests, so at most two are served at once; each read and each write
  // on a connection is limited to five seconds.
  d.server.new_task_queue = [] { return new httplib::ThreadPool(2); };
  d.server.set_keep_alive_max_count(10);
  d.server.set_read_timeout(5, 0);
  d.server.set_write_timeout(5, 0);
  // SO_REUSEADDR only (not the library's SO_REUSEPORT, which would let a second process
  // share the port unnoticed); not inherited by programs the service starts.
  d.server.set_socket_options([](int fd) {
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  });
  d.server.Get("/metrics", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(Exposition(), "text/plain; version=0.0.4; charset=utf-8");
  });
  // Captures the Impl by reference, which holds because the destructor's Stop joins the server
  // thread before impl_ is destroyed.
  d.server.Get("/healthz", [&d](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(d.mu);
    if (d.ready) {
      res.set_content("ok\n", "text/plain; charset=utf-8");
    } else {
      res.status = 503;
      res.set_content(d.reason + "\n", "text/plain; charset=utf-8");
    }
  });
}

Endpoint::~Endpoint() {
  Stop();
}

void Endpoint::Start(const EndpointOptions& options) {
  // Start with no port does nothing, and so does a second Start while the thread is running.
  if (!options.enabled() || impl_->thread.joinable()) return;
  Impl& d = *impl_;
  const std::string where = options.address + ":" + std::to_string(*options.port);
  if (*options.port == 0) {
    // Port 0 asks the library for any free port; it returns the bound port, or a value of 0 or
    // less on failure, which is folded to 0.
    d.port = d.server.bind_to_any_port(options.address);
    if (d.port <= 0) d.port = 0;
  } else if (d.server.bind_to_port(options.address, *options.port)) {
    d.port = *options.port;
  }
  if (d.port == 0) throw std::runtime_error("metrics: cannot listen on " + where);
  // The listen loop runs until Stop calls server.stop(); a joinable thread is what Start and Stop
  // treat as serving.
  d.thread = std::thread([&d] { d.server.listen_after_bind(); });
}

void Endpoint::Stop() {
  // Returns at once when never started, so the destructor can call it in every case.
  if (!impl_->thread.joinable()) return;
  impl_->server.stop();
  impl_->thread.join();
  impl_->port = 0;
}

int Endpoint::port() const {
  return impl_->port;
}

void Endpoint::SetReady() {
  std::lock_guard lock(impl_->mu);
  impl_->ready = true;
  impl_->reason.clear();
}

void Endpoint::SetNotReady(std::string reason) {
  std::lock_guard lock(impl_->mu);
  impl_->ready = false;
  impl_->reason = std::move(reason);
}

}  // namespace metrics
