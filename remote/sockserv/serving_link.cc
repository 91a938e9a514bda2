// ServingLink: connect, announce, adopt hand-overs; the automation end.
#include "remote/sockserv/serving_link.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "common/text_util.h"
#include "remote/sockserv/link_protocol.h"

namespace remote::sockserv {

namespace {

using Clock = std::chrono::steady_clock;

// How often an idle automation process looks at its connection count.
constexpr int kIdleCheckMs = 50;

// Accepts 0 to 86400000 ms, one day.
int ParseMs(const std::string& text, const char* name) {
  long long v = 0;
  if (!common::ParseInt(text, v) || v < 0 || v > 86400000)
    throw std::invalid_argument(std::string(name) + " needs milliseconds, got '" + text + "'");
  return static_cast<int>(v);
}

// Answers a hand-over; waits a little when the socket server's buffer is full.
bool SendTaken(int link, uint64_t id) {
  // Up to 100 tries, each waiting at most 10 ms for room, so it gives up after roughly one second;
  // any error other than a full buffer fails at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (SendPacket(link, EncodeTaken(id)) >= 0) return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{link, POLLOUT, 0};
    ::poll(&p, 1, 10);
  }
  return false;
}

}  // namespace

bool ParseServingOption(const std::vector<std::string>& args, size_t& i, ServingMode& mode) {
  const std::string& a = args[i];
  std::string_view name = a;
  while (name.starts_with("-") || name.starts_with("/")) name.remove_prefix(1);
  bool is_switch = name.size() < a.size();
  if (is_switch && (common::EqualsIgnoreCase(name, "automation") ||
                    common::EqualsIgnoreCase(name, "embedding"))) {
    // Automation implies taking connections from the socket server and having no listening port of
    // its own.
    mode.automation = true;
    mode.sockserv = true;
    mode.listen = false;
  } else if (a == "--sockserv") {
    mode.sockserv = true;
  } else if (a.starts_with("--sockserv=")) {
    mode.sockserv = true;
    // 11 is the length of "--sockserv="; an empty path is later replaced with DefaultLinkPath.
    mode.link_path = a.substr(11);
  } else if (a == "--no-listen") {
    mode.listen = false;
  } else if (a == "--linger") {
    // The separate-value form moves i onto the value, so the caller skips it.
    if (i + 1 >= args.size()) throw std::invalid_argument("--linger needs a value");
    mode.linger_ms = ParseMs(args[++i], "--linger");
  } else if (a.starts_with("--linger=")) {
    mode.linger_ms = ParseMs(a.substr(9), "--linger");
  } else {
    // Unknown arguments leave i unchanged and are left to the caller.
    return false;
  }
  return true;
}

std::string ServingUsage() {
  return "  --sockserv[=PATH] take connections from the socket server (announce the classes on\n"
         "                  its link socket PATH, default $WORKSHOP_SOCKSERV_SOCKET, else\n"
         "                  $XDG_RUNTIME_DIR/workshop/sockserv.sock, else\n"
         "                  /run/workshop/sockserv.sock)\n"
         "  --no-listen     with --sockserv: no listening port of its own\n"
         "  --automation    started by the socket server for a client: --sockserv --no-listen,\n"
         "                  and end after the last client has gone\n"
         "  --linger MS     with --automation: wait MS milliseconds without clients before\n"
         "                  ending (default 0)\n";
}

ServingOptions ServingOptionsFor(const ServingMode& mode) {
  ServingOptions o;
  o.link_path = mode.link_path;
  o.automation = mode.automation;
  // Without --linger, an automation process may end as soon as its last client has gone.
  o.linger_ms = mode.linger_ms.value_or(0);
  return o;
}

ServingLink::ServingLink(Server& server, std::vector<ClassInfo> classes, ServingOptions options)
    : server_(server), classes_(std::move(classes)), opt_(std::move(options)) {
  if (opt_.link_path.empty()) opt_.link_path = DefaultLinkPath();
}

ServingLink::~ServingLink() {
  // Stops and joins the thread, so it cannot run on a destroyed object.
  Stop();
}

void ServingLink::Log(const std::string& line) {
  if (opt_.log) {
    opt_.log(line);
  } else {
    std::cerr << "link: " << line << std::endl;
  }
}

void ServingLink::Start() {
  // The eventfd exists before the thread starts, so Stop can always wake the thread's poll.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw std::runtime_error("eventfd failed");
  // Start time for the first-client deadline in IdleEnd.
  started_ = Clock::now();
  thread_ = std::thread([this] { Run(); });
}

void ServingLink::Stop() {
  // Without a running thread, Stop does nothing, so calling it twice or before Start does no harm.
  if (!thread_.joinable()) return;
  // Set before the wake-up, so the thread sees it as soon as either of its polls returns.
  stop_ = true;
  uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  thread_.join();
  ::close(wake_fd_);
  wake_fd_ = -1;
}

void ServingLink::Run() {
  // A connection failure is logged once per outage; a successful connection resets this.
  bool reported = false;
  while (!stop_) {
    std::string error;
    int link = ConnectLink(opt_.link_path, error);
    bool end = false;
    if (link >= 0) {
      reported = false;
      end = ServeLink(link);
      announced_ = false;
      ::close(link);
    } else if (!reported) {
      Log(error + "; trying again every " + std::to_string(opt_.reconnect_ms) + " ms");
      reported = true;
    }
    // In automation mode the idle deadline also runs while the socket server cannot be reached, so
    // the process does not stay alive waiting for it.
    if (!end && opt_.automation && IdleEnd()) end = true;
    if (end) {
      Log("no clients left; ending");
      // Ends through on_end when given, otherwise through a SIGTERM to its own process.
      if (opt_.on_end) {
        opt_.on_end();
      } else {
        ::kill(::getpid(), SIGTERM);
      }
      return;
    }
    if (stop_) return;
    // Waits reconnect_ms before the next try, or less when Stop writes to the eventfd.
    pollfd p{wake_fd_, POLLIN, 0};
    ::poll(&p, 1, opt_.reconnect_ms);
  }
}

bool ServingLink::IdleEnd() {
  auto now = Clock::now();
  // Before any hand-over, the process may live first_client_ms from Start for its first client.
  if (taken_ == 0) return now - started_ >= std::chrono::milliseconds(opt_.first_client_ms);
  // Any open connection or active session restarts the idle period.
  if (server_.OpenConnections() > 0 || server_.ActiveSessions() > 0) {
    idle_since_.reset();
    return false;
  }
  if (!idle_since_) idle_since_ = now;
  // With linger 0 the first idle check ends the process; with 2000 ms it ends about 2000 ms after
  // the first check that found no client.
  return now - *idle_since_ >= std::chrono::milliseconds(opt_.linger_ms);
}

bool ServingLink::ServeLink(int link) {
  // The serving side speaks first: the socket server hands nothing over before the announce.
  if (SendPacket(link, EncodeAnnounce(classes_)) < 0) {
    Log(std::string("cannot announce the classes to the socket server: ") + std::strerror(errno));
    return false;
  }
  announced_ = true;
  Log("serving through the socket server at " + opt_.link_path);
  std::string packet;
  while (!stop_) {
    pollfd p[2] = {{link, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // Automation polls every 50 ms to check idleness; otherwise it waits only for the link or the
    // wake-up.
    int r = ::poll(p, 2, opt_.automation ? kIdleCheckMs : -1);
    if (r < 0 && errno != EINTR) return false;
    if (stop_) return false;
    // The idle decision comes before reading: a hand-over that arrives meanwhile is left
    // untaken in the closing link, and the socket server passes it on.
    if (opt_.automation && IdleEnd()) return true;
    // POLLHUP and POLLERR lead to a read as well, so a closed link shows up as n <= 0 below.
    if (r <= 0 || (p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    int fd = -1;
    long n = ReceivePacket(link, packet, fd);
    // A wake-up with nothing to read is not an error.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      if (fd >= 0) ::close(fd);
      Log("the socket server closed the link");
      return false;
    }
    LinkMessage m;
    try {
      m = ParseLinkMessage(packet);
      // Only a hand-over that carries a descriptor is valid here; anything else ends this link,
      // and Run connects again.
      if (m.kind != LinkMessage::Kind::kHandOver || fd < 0)
        throw LinkError("expected a hand-over with a connection");
    } catch (const LinkError& e) {
      if (fd >= 0) ::close(fd);
      Log(std::string("bad message from the socket server: ") + e.what());
      return false;
    }
    // The connection is adopted before "taken" is sent; until then the socket server still holds
    // its own descriptor of it.
    server_.Adopt(fd, std::move(m.hello_bytes));
    ++taken_;
    idle_since_.reset();
    if (!SendTaken(link, m.id)) {
      Log("the socket server closed the link");
      return false;
    }
  }
  return false;
}

std::unique_ptr<ServingLink> StartServingLink(const ServingMode& mode, Server& server,
                                              std::vector<ClassInfo> classes,
                                              std::function<void(std::string_view)> log) {
  // Returns null when --sockserv is not in effect; otherwise the link's thread is already running
  // and stops when the returned object is destroyed.
  if (!mode.sockserv) return nullptr;
  ServingOptions options = ServingOptionsFor(mode);
  options.log = std::move(log);
  auto link = std::make_unique<ServingLink>(server, std::move(classes), std::move(options));
  link->Start();
  return link;
}

}  // namespace remote::sockserv
