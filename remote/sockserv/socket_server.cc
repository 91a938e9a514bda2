// SocketServer: Asio event loop over the TCP acceptors, the link listener, the links and the
// started processes.
#include "remote/sockserv/socket_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/episode_log.h"
#include "common/process.h"
#include "remote/registry.h"
#include "remote/sockserv/hello_sniffer.h"
#include "remote/sockserv/link_protocol.h"
#include "remote/transport/frame.h"
#include "remote/transport/message.h"

// The process environment; StartProcess copies it into each started program's environment, leaving
// out the variables it sets itself and the LISTEN_ variables that describe this process's
// inherited sockets.
extern char** environ;

namespace remote::sockserv {

namespace {

// A connection handed over this many times without being taken is refused.
constexpr int kMaxHandOvers = 3;
// First pause before a class whose start failed is started again (doubling from there).
constexpr int kFirstStartBackoffMs = 1000;
// How often Sweep runs; each time it calls Flush on the episode log.
constexpr auto kSweepInterval = std::chrono::milliseconds(500);

// The stable part of a refusal text, for counting refusals by kind.
std::string RefusalKind(const std::string& message) {
  // Example: "read time-out: no complete hello from the client within 5000 ms" counts as "refused
  // connections: read time-out". A message without ": " is kept whole, because find returns npos
  // and substr then takes the rest of the string.
  return "refused connections: " + message.substr(0, message.find(": "));
}

// Builds the raw bytes of one kError frame whose payload is the serialized object {"message":
// text}. Refuse writes these bytes straight to the client's socket before closing it.
std::string ErrorFrame(std::string_view message) {
  Json j = Json::object();
  j["message"] = std::string(message);
  std::vector<uint8_t> payload = SerializeMessage(j);
  FrameCodec codec(false, kDefaultMaxFrameBytes);
  std::vector<uint8_t> frame;
  codec.Encode(FrameKind::kError, payload.data(), payload.size(), frame);
  return std::string(frame.begin(), frame.end());
}

// Turns a waitpid status into log text: the exit status, the killing signal, or plain "ended" for
// any other status.
std::string ExitText(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

}  // namespace

// A client connection goes through these steps: it is accepted, waits for its hello, is dispatched
// by class, is handed over on a link to a serving process, and is dropped once that process
// reports it taken. If a class has no live link, a process is started for it or its announcement
// is awaited. After Start, all state except stats_ is touched only by the loop thread.
class SocketServer::Impl {
 public:
  // Empty paths are replaced by their defaults here, so link_path() reports the real path even
  // before Start. The episode log writes through Log, so its lines go to the options' callback or
  // to standard error.
  explicit Impl(SocketServerOptions options)
      : opt_(std::move(options)),
        child_signal_(io_),
        sweep_timer_(io_),
        episodes_([this](std::string_view line) { Log(std::string(line)); }) {
    if (opt_.link_path.empty()) opt_.link_path = DefaultLinkPath();
    if (opt_.registration_file.empty()) opt_.registration_file = DefaultRegistrationFile();
  }

  // The order here puts every handler in the queue before io_.run starts on the new thread. Throws
  // runtime_error on a bad address, a failed listen, or an inherited socket that cannot be
  // assigned.
  void Start() {
    // Without inherited descriptors, one acceptor listens on address:port. With them, each
    // descriptor becomes an acceptor of its own and the address and port options are ignored.
    if (opt_.listen_fds.empty()) {
      asio::error_code ec;
      auto addr = asio::ip::make_address(opt_.address, ec);
      if (ec) throw std::runtime_error("invalid listen address '" + opt_.address + "'");
      asio::ip::tcp::endpoint ep(addr, opt_.port);
      auto& a = acceptors_.emplace_back(io_);
      a.open(ep.protocol(), ec);
      // Close-on-exec keeps started serving processes from inheriting the listening socket.
      if (!ec) common::SetCloseOnExec(a.native_handle());  // Asio does not set it
      if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
      if (!ec) a.bind(ep, ec);
      if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
      if (ec)
        throw std::runtime_error("cannot listen on " + opt_.address + ":" +
                                 std::to_string(opt_.port) + ": " + ec.message());
    } else {
      for (int fd : opt_.listen_fds) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
        // The protocol passed to assign must match the socket's bound family, which is read back
        // from getsockname.
        auto protocol = ss.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4();
        auto& a = acceptors_.emplace_back(io_);
        asio::error_code ec;
        common::SetCloseOnExec(fd);  // handed to us without the flag
        a.assign(protocol, fd, ec);
        if (ec) throw std::runtime_error("cannot accept on an inherited socket: " + ec.message());
      }
      // The descriptors are now owned by the acceptors; clearing the list keeps them from being
      // assigned twice.
      opt_.listen_fds.clear();
    }
    // With port 0 this reports the port the system chose. With inherited sockets, it reports the
    // first socket's port.
    port_ = acceptors_.front().local_endpoint().port();
    link_listener_.emplace(io_, ListenLink(opt_.link_path));
    // SIGCHLD is registered before any process can be started, so no exit is missed by
    // WaitChildren.
    child_signal_.add(SIGCHLD);
    WaitChildren();
    for (auto& a : acceptors_) Accept(a);
    AcceptLinks();
    Sweep();
    thread_ = std::thread([this] { io_.run(); });
  }

  // Shutdown is posted rather than called, so it runs on the loop thread that owns the state. The
  // joinable check makes a second Stop, or the destructor after a Stop, do nothing. The link
  // socket file is removed only after the loop has ended.
  void Stop() {
    if (!thread_.joinable()) return;
    asio::post(io_, [this] { Shutdown(); });
    thread_.join();
    std::error_code ec;
    std::filesystem::remove(opt_.link_path, ec);
  }

  uint16_t port() const { return port_; }
  const std::string& link_path() const { return opt_.link_path; }
  // Returns a copy taken under the mutex, so any thread may call it.
  SocketServerStats Stats() const {
    std::lock_guard lock(stats_mu_);
    return stats_;
  }

 private:
  // One client connection, from accept until a serving process takes it or it is dropped. bytes
  // collects the hello as it is read and is sent with the socket in the hand-over. The one timer
  // is used twice: first as the hello time-out, then as the hand-over time-out.
  struct Pending {
    Pending(asio::io_context& io, asio::ip::tcp::socket s) : sock(std::move(s)), timer(io) {}
    uint64_t id = 0;
    asio::ip::tcp::socket sock;
    asio::steady_timer timer;
    std::string bytes;
    std::string peer;
    std::string class_name;
    int handovers = 0;
    uint64_t link = 0;     // the link that has it, while not taken
    std::string address;   // the client's address alone
    bool waiting = false;  // listed in waiting_ (its hello has not arrived)
  };
  using PendingPtr = std::shared_ptr<Pending>;

  // One connected serving process. clsids comes from its latest announcement. unacked holds the
  // ids of connections handed over but not yet taken, and FindLink prefers the link with the
  // fewest. writing marks a queued wait_write, so only one is ever queued.
  struct Link {
    Link(asio::io_context& io, int fd) : desc(io, fd) {}
    uint64_t id = 0;
    asio::posix::stream_descriptor desc;
    pid_t pid = 0;
    std::vector<std::string> clsids;
    std::set<uint64_t> unacked;
    std::deque<uint64_t> outbox;  // hand-overs waiting for room in the socket buffer
    bool writing = false;
  };
  using LinkPtr = std::shared_ptr<Link>;

  // A class waiting for an announcement, kept in starting_ by CLSID, so each class has at most
  // one. pid is 0 when no process was started here. waiting holds the ids of the pending
  // connections that get handed over when the announcement comes.
  struct Starting {
    Starting(asio::io_context& io) : timer(io) {}
    pid_t pid = 0;
    std::string executable;
    std::string prog_id;
    asio::steady_timer timer;
    std::deque<uint64_t> waiting;
  };

  // Failed starts of one class in a row, and when it may be started again.
  struct StartBackoff {
    int failures = 0;
    std::chrono::steady_clock::time_point not_before;
  };

  void Log(const std::string& line) {
    if (opt_.log) {
      opt_.log(line);
    } else {
      std::cerr << "sockserv: " << line << std::endl;
    }
  }

  // Applies f to the stats under the mutex, then refreshes the pending and serving_processes
  // gauges from the maps. It is called with an empty lambda after any change to pending_ or
  // links_, so Stats stays current.
  template <typename F>
  void Count(F&& f) {
    std::lock_guard lock(stats_mu_);
    f(stats_);
    stats_.pending = pending_.size();
    stats_.serving_processes = links_.size();
  }

  // ---- client connections ----

  void Accept(asio::ip::tcp::acceptor& acceptor) {
    // Each completion re-arms the accept. The acceptor reference stays valid because acceptors_ is
    // a deque that only grows, in Start.
    acceptor.async_accept(
        [this, &acceptor](const asio::error_code& ec, asio::ip::tcp::socket sock) {
          if (stopping_) return;
          if (ec) {
            // operation_aborted comes from Shutdown closing the acceptor; no further accept is
            // queued.
            if (ec == asio::error::operation_aborted) return;
            episodes_.Note("accept failed: " + ec.message() + "; pausing 50 ms each time");
            // Out of descriptors and the like: pause briefly instead of spinning.
            auto pause = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(50));
            pause->async_wait([this, pause, &acceptor](const asio::error_code&) {
              if (!stopping_) Accept(acceptor);
            });
            return;
          }
          // Close-on-exec, so started processes never inherit other clients' sockets.
          common::SetCloseOnExec(sock.native_handle());
          OnAccepted(std::move(sock));
          Accept(acceptor);
        });
  }

  void OnAccepted(asio::ip::tcp::socket sock) {
    auto p = std::make_shared<Pending>(io_, std::move(sock));
    p->id = next_id_++;
    asio::error_code ec;
    auto ep = p->sock.remote_endpoint(ec);
    if (!ec) {
      asio::ip::address a = ep.address();
      // A v4-mapped address from a dual-stack IPv6 acceptor is turned into plain IPv4, so one
      // client counts under one key in waiting_.
      if (a.is_v6() && a.to_v6().is_v4_mapped())
        a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
      p->address = a.to_string();
    }
    // When remote_endpoint fails, peer is "?" and address stays empty, so all such connections
    // share the empty key in waiting_.
    p->peer = ec ? "?" : p->address + ":" + std::to_string(ep.port());
    Count([](SocketServerStats& s) { ++s.accepted; });
    // Room for the newcomer: the oldest waiting connection of its own address when that
    // address has its fill, else (the list being full) of the address with the most waiting.
    auto mine = waiting_.find(p->address);
    // Only connections still waiting for their hello count toward the limits. Example: with
    // max_pending_per_address 4 and ids {7,9,12,15} waiting from the newcomer's address, id 7 is
    // closed. A limit of 0 acts as 1. Evicting frees one slot, so max_pending is not checked again
    // in this branch.
    if (mine != waiting_.end() &&
        mine->second.size() >= std::max<size_t>(opt_.max_pending_per_address, 1)) {
      Evict(*mine->second.begin(),
            "closed the oldest waiting connection of an address that "
            "has too many waiting for their hello");
    } else if (pending_.size() >= opt_.max_pending && !EvictFromBusiest()) {
      Refuse(p, "the socket server is busy: " + std::to_string(pending_.size()) +
                    " connections are waiting; try again later");
      return;
    }
    pending_[p->id] = p;
    p->waiting = true;
    waiting_[p->address].insert(p->id);
    Count([](SocketServerStats&) {});
    // If this timer fires before the hello is complete, the client is refused. The class_name
    // check skips a timer that fired just as the hello was completed.
    p->timer.expires_after(std::chrono::milliseconds(opt_.hello_timeout_ms));
    p->timer.async_wait([this, id = p->id](const asio::error_code& e) {
      if (e) return;
      auto it = pending_.find(id);
      if (it == pending_.end() || !it->second->class_name.empty()) return;
      Refuse(it->second, "read time-out: no complete hello from the client within " +
                             std::to_string(opt_.hello_timeout_ms) + " ms");
    });
    ReadHello(p, 0);
  }

  void ReadHello(const PendingPtr& p, size_t missing) {
    // The first read asks for the rest of the frame header; later reads ask for what SniffHello
    // reports missing. This way a read never asks for more than the sniffer wants.
    size_t want = missing > 0 ? missing : kFrameHeaderSize - p->bytes.size();
    size_t old = p->bytes.size();
    p->bytes.resize(old + want);
    p->sock.async_read_some(asio::buffer(p->bytes.data() + old, want),
                            [this, p, old](const asio::error_code& ec, size_t n) {
                              // The connection may have been evicted, timed out or dropped while
                              // the read was outstanding. The captured pointer keeps it alive, but
                              // it must no longer be used.
                              if (stopping_ || pending_.count(p->id) == 0) return;
                              // The buffer was grown to old + want before the read; this trims it
                              // to the bytes actually received.
                              p->bytes.resize(old + n);
                              if (ec) {
                                if (ec != asio::error::operation_aborted) {
                                  episodes_.Note("connections ended before their hello",
                                                 p->peer + ": " + ec.message());
                                  Drop(p);
                                }
                                return;
                              }
                              HelloSniff sniff = SniffHello(p->bytes);
                              switch (sniff.state) {
                                case HelloSniff::State::kNeedMore:
                                  ReadHello(p, sniff.missing);
                                  return;
                                case HelloSniff::State::kBad:
                                  Refuse(p, sniff.error);
                                  return;
                                case HelloSniff::State::kComplete:
                                  p->class_name = sniff.class_name;
                                  // Once the hello is complete, the connection stops counting
                                  // toward the per-address limit and can no longer be evicted.
                                  Unwait(*p);
                                  p->timer.cancel();
                                  Dispatch(p);
                                  return;
                              }
                            });
  }

  // Answers the client with the transport's refusal and closes the connection.
  void Refuse(const PendingPtr& p, const std::string& message) {
    // The refusal is noted in the episode log under its stable prefix, so refusals of one kind are
    // grouped.
    episodes_.Note(RefusalKind(message), p->peer + ": " + message);
    Count([](SocketServerStats& s) { ++s.refused; });
    std::string frame = ErrorFrame(message);
    (void)::send(p->sock.native_handle(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(p->sock.native_handle(), SHUT_WR);
    // Before this, the refusal frame is sent without blocking and best-effort; MSG_NOSIGNAL avoids
    // SIGPIPE on a closed client, and SHUT_WR sends the end of stream after the frame.
    Drop(p);
  }

  // Forgets the connection; closes this process's descriptor of it (a serving process that
  // took it keeps its own).
  void Drop(const PendingPtr& p) {
    // Calling Drop twice on the same connection is harmless: cancel, close, Unwait and erase all
    // do nothing the second time.
    p->timer.cancel();
    asio::error_code ec;
    p->sock.close(ec);
    Unwait(*p);
    pending_.erase(p->id);
    Count([](SocketServerStats&) {});
  }

  // Takes a connection off the list of those waiting for their hello.
  void Unwait(Pending& p) {
    // The flag makes Unwait idempotent; the per-address set is removed once it is empty, so
    // waiting_ holds no empty entries.
    if (!p.waiting) return;
    p.waiting = false;
    auto it = waiting_.find(p.address);
    if (it == waiting_.end()) return;
    it->second.erase(p.id);
    if (it->second.empty()) waiting_.erase(it);
  }

  // Closes a connection still waiting for its hello to make room for a newcomer.
  void Evict(uint64_t id, const std::string& why) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    PendingPtr p = it->second;
    episodes_.Note(why, p->peer);
    Count([](SocketServerStats& s) { ++s.evicted; });
    Drop(p);
  }

  // Evicts the oldest waiting connection of the address with the most waiting; false when
  // no connection waits for its hello.
  bool EvictFromBusiest() {
    // Ids only grow, so a smaller first id means an older connection. On equal counts, the address
    // with the older oldest connection wins. Example: A {3,8} and B {2,9} tie at two, and id 2 of
    // B is evicted.
    const std::set<uint64_t>* busiest = nullptr;
    for (const auto& [address, ids] : waiting_) {
      if (busiest == nullptr || ids.size() > busiest->size() ||
          (ids.size() == busiest->size() && *ids.begin() < *busiest->begin()))
        busiest = &ids;
    }
    if (busiest == nullptr) return false;
    Evict(*busiest->begin(),
          "closed waiting connections, the oldest of the busiest address "
          "first, to make room for new ones");
    return true;
  }

  void Sweep() {
    episodes_.Flush();
    sweep_timer_.expires_after(kSweepInterval);
    // The timer re-arms itself until it is cancelled or the server stops.
    sweep_timer_.async_wait([this](const asio::error_code& e) {
      if (!e && !stopping_) Sweep();
    });
  }

  // ---- finding the process that serves the class ----

  void Dispatch(const PendingPtr& p) {
    // The registration file is read again for every dispatch, so changes to it take effect without
    // a restart. A read error refuses only this client.
    std::optional<ClassRecord> record;
    try {
      record = RegistrationFile(opt_.registration_file).Find(p->class_name);
    } catch (const std::exception& e) {
      Refuse(p, std::string("class registration cannot be read: ") + e.what());
      return;
    }
    if (!record) {
      Refuse(p, "class '" + p->class_name + "' is not registered on this server");
      return;
    }
    if (record->sockets != "1") {
      Refuse(p, "class '" + p->class_name +
                    "' may not be created through sockets (\"Sockets\" is not \"1\")");
      return;
    }
    const std::string& clsid = record->info.clsid;
    // A live link serving the class wins over starting anything.
    if (LinkPtr link = FindLink(clsid)) {
      HandOver(link, p);
      return;
    }
    // A class already being started or awaited takes further clients into its queue, so a class is
    // started only once however many clients arrive.
    if (auto it = starting_.find(clsid); it != starting_.end()) {
      it->second->waiting.push_back(p->id);
      return;
    }
    if (record->local_server.empty()) {
      // Registered without an executable: a process started elsewhere serves it (under a
      // service manager, the class's own service, which may be starting or restarting).
      // The client waits for its announcement as for a start of ours; starting a second
      // server here would race the one the service manager keeps.
      AwaitAnnouncement(clsid, record->info.prog_id, p->id, 0, "",
                        "it is served by no running process, none announced it within " +
                            std::to_string(opt_.start_timeout_ms) +
                            " ms, and it has no local server to start");
      return;
    }
    // Example: with not_before 2300 ms away, the client is told "trying again in 3 s", because
    // 2300/1000+1 is 3.
    if (auto b = backoff_.find(clsid);
        b != backoff_.end() && std::chrono::steady_clock::now() < b->second.not_before) {
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
          b->second.not_before - std::chrono::steady_clock::now());
      Refuse(p, "class '" + p->class_name + "' could not be started: its last " +
                    std::to_string(b->second.failures) + " start(s) failed; trying again in " +
                    std::to_string(wait.count() / 1000 + 1) + " s");
      return;
    }
    std::string error;
    // StartProcess returns -1 and fills error on failure; a failure counts toward the class's
    // backoff.
    pid_t pid = StartProcess(record->local_server, error);
    if (pid <= 0) {
      BackOff(clsid, record->info.prog_id);
      Refuse(p, "class '" + p->class_name + "' could not be started: " + error);
      return;
    }
    Log("started " + record->local_server + " (pid " + std::to_string(pid) + ") for " +
        record->info.prog_id + " on behalf of " + p->peer);
    Count([](SocketServerStats& s) { ++s.started; });
    AwaitAnnouncement(clsid, record->info.prog_id, p->id, pid, record->local_server,
                      "'" + record->local_server + "' did not announce the class within " +
                          std::to_string(opt_.start_timeout_ms) + " ms; ending it");
  }

  // The client `waiting_id` waits for a server of the class to announce it: one we started
  // (`pid` > 0, ended when the time runs out) or one started elsewhere (`pid` 0).
  void AwaitAnnouncement(const std::string& clsid, const std::string& prog_id, uint64_t waiting_id,
                         pid_t pid, const std::string& executable, std::string timeout_text) {
    // Dispatch calls this only when starting_ has no entry for the class, so no entry is replaced.
    // The client waits at most start_timeout_ms.
    auto s = std::make_shared<Starting>(io_);
    s->pid = pid;
    s->executable = executable;
    s->prog_id = prog_id;
    s->waiting.push_back(waiting_id);
    starting_[clsid] = s;
    s->timer.expires_after(std::chrono::milliseconds(opt_.start_timeout_ms));
    s->timer.async_wait(
        [this, clsid, s, text = std::move(timeout_text)](const asio::error_code& e) {
          if (e) return;
          FailStart(clsid, s, text);
          // An announcement cancels the timer, so this point is reached only on a real time-out.
          // Only a process started here (pid > 0) is ended.
          if (s->pid > 0) EndStarted(s->pid);
        });
  }

  // Ends a started process that failed to serve: SIGTERM now, SIGKILL after the grace if it
  // is still running. Only processes not yet reaped are signalled, so the pid is still ours.
  void EndStarted(pid_t pid) {
    // A reaped pid may already belong to another process, which is why only pids still in
    // children_ are signalled.
    if (children_.count(pid) == 0) return;
    ::kill(pid, SIGTERM);
    ending_.insert(pid);
    Count([](SocketServerStats& s) { ++s.killed; });
    auto grace = std::make_shared<asio::steady_timer>(
        io_, std::chrono::milliseconds(std::max(opt_.kill_grace_ms, 0)));
    grace->async_wait([this, grace, pid](const asio::error_code& e) {
      if (e || stopping_) return;
      // Reaping first catches an exit whose SIGCHLD handler has not run yet, so no SIGKILL goes to
      // an exited pid.
      ReapChildren();
      if (children_.count(pid) == 0) return;
      Log("process " + std::to_string(pid) + " did not end on SIGTERM within " +
          std::to_string(opt_.kill_grace_ms) + " ms; killing it");
      ::kill(pid, SIGKILL);
    });
  }

  // Counts a failed start of the class and sets when it may be started again.
  void BackOff(const std::string& clsid, const std::string& prog_id) {
    StartBackoff& b = backoff_[clsid];
    ++b.failures;
    long long ms = kFirstStartBackoffMs;
    // Example with max_start_backoff_ms 30000: failures 1, 2 and 3 wait 1000, 2000 and 4000 ms. At
    // 6 failures the loop reaches 32000 and stops doubling, and the result is capped to 30000.
    // Doubling stops at the cap, so large failure counts cannot overflow.
    for (int i = 1; i < b.failures && ms < opt_.max_start_backoff_ms; ++i) ms *= 2;
    ms = std::min<long long>(ms, std::max(opt_.max_start_backoff_ms, 0));
    b.not_before = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    Log("class " + prog_id + ": " + std::to_string(b.failures) +
        " failed start(s) in a row; not starting it again for " + std::to_string(ms) + " ms");
  }

  // Picks, among links that announced the CLSID, the one with the fewest untaken hand-overs. Ties
  // go to the lowest link id, because the map is ordered and the comparison is strict. Returns
  // null when there is none.
  LinkPtr FindLink(const std::string& clsid) {
    LinkPtr best;
    for (auto& [id, link] : links_) {
      for (const auto& c : link->clsids) {
        if (c == clsid && (!best || link->unacked.size() < best->unacked.size())) best = link;
      }
    }
    return best;
  }

  pid_t StartProcess(const std::string& executable, std::string& error) {
    // The access check gives a readable reason for a missing or non-executable server before any
    // spawn is tried.
    if (::access(executable.c_str(), X_OK) != 0) {
      error = "'" + executable + "' cannot be run: " + std::strerror(errno);
      return -1;
    }
    common::ProgramStart start;
    start.program = executable;
    start.args = {"--automation"};
    start.working_folder = std::filesystem::path(executable).parent_path().string();
    start.reap = false;  // ReapChildren collects it
    // The started program learns the link path and registration file from these variables.
    // Inherited copies of them and the LISTEN_ variables are not passed on.
    std::vector<std::string> env = {"WORKSHOP_SOCKSERV_SOCKET=" + opt_.link_path,
                                    "WORKSHOP_CLASSES_FILE=" + opt_.registration_file};
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view v(*e);
      if (!v.starts_with("WORKSHOP_SOCKSERV_SOCKET=") && !v.starts_with("WORKSHOP_CLASSES_FILE=") &&
          !v.starts_with("LISTEN_FDS=") && !v.starts_with("LISTEN_PID=") &&
          !v.starts_with("LISTEN_FDNAMES="))
        env.emplace_back(v);
    }
    start.environment = std::move(env);
    // Nothing of ours beyond the standard streams: not the port, not the clients' sockets.
    const common::SpawnResult started = common::SpawnProgram(start);
    if (!started.ok()) {
      error = started.error;
      return -1;
    }
    const pid_t pid = started.pid;
    // Recorded so that ReapChildren and EndStarted deal only with processes this server started.
    children_.insert(pid);
    return pid;
  }

  void FailStart(const std::string& clsid, const std::shared_ptr<Starting>& s,
                 const std::string& why) {
    auto it = starting_.find(clsid);
    // Ignores a stale entry: one already answered by an announcement or failed earlier, which the
    // map no longer holds. BackOff also counts for awaited classes with no executable.
    if (it == starting_.end() || it->second != s) return;
    starting_.erase(it);
    s->timer.cancel();
    Log("class " + s->prog_id + " could not be started: " + why);
    BackOff(clsid, s->prog_id);
    for (uint64_t id : s->waiting) {
      auto p = pending_.find(id);
      if (p != pending_.end())
        Refuse(p->second, "class '" + p->second->class_name + "' could not be started: " + why);
    }
  }

  void WaitChildren() {
    // One SIGCHLD can stand for several exits, which is why ReapChildren polls every child it
    // knows.
    child_signal_.async_wait([this](const asio::error_code& ec, int) {
      if (ec || stopping_) return;
      ReapChildren();
      WaitChildren();
    });
  }

  // Collects the exit of every process this server started (only those: other children of
  // the process are not ours to reap).
  void ReapChildren() {
    for (auto it = children_.begin(); it != children_.end();) {
      int status = 0;
      // A result of 0 means the child still runs. A negative result drops the pid without logging
      // it.
      pid_t pid = ::waitpid(*it, &status, WNOHANG);
      if (pid == 0) {
        ++it;
        continue;
      }
      it = children_.erase(it);
      if (pid < 0) continue;
      Log("process " + std::to_string(pid) + " " + ExitText(status));
      // Copies: FailStart erases the entry the loop would otherwise still refer to.
      for (auto it2 = starting_.begin(); it2 != starting_.end(); ++it2) {
        if (it2->second->pid == pid) {
          std::string clsid = it2->first;
          std::shared_ptr<Starting> s = it2->second;
          FailStart(clsid, s,
                    "'" + s->executable + "' " + ExitText(status) + " before it served the class");
          break;
        }
      }
    }
  }

  // ---- links to serving processes ----

  void AcceptLinks() {
    // On readiness, links are accepted until accept4 fails. Accepted sockets are non-blocking
    // because ReadLink drains packets until EAGAIN.
    link_listener_->async_wait(asio::posix::stream_descriptor::wait_read,
                               [this](const asio::error_code& ec) {
                                 if (ec || stopping_) return;
                                 for (;;) {
                                   int fd = ::accept4(link_listener_->native_handle(), nullptr,
                                                      nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                                   if (fd < 0) break;
                                   OnLink(fd);
                                 }
                                 AcceptLinks();
                               });
  }

  void OnLink(int fd) {
    // SO_PEERCRED gives the peer's uid and pid. Only processes of this server's effective user, or
    // root, may serve classes. The pid is used in log lines.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        (cred.uid != ::geteuid() && cred.uid != 0)) {
      Log("refused a serving process of user " + std::to_string(cred.uid) + " (pid " +
          std::to_string(cred.pid) + "): only this server's user may serve classes");
      ::close(fd);
      return;
    }
    auto link = std::make_shared<Link>(io_, fd);
    link->id = next_id_++;
    link->pid = cred.pid;
    links_[link->id] = link;
    Count([](SocketServerStats&) {});
    ReadLink(link);
  }

  void ReadLink(const LinkPtr& link) {
    link->desc.async_wait(asio::posix::stream_descriptor::wait_read,
                          [this, link](const asio::error_code& ec) {
                            if (ec || stopping_ || links_.count(link->id) == 0) return;
                            std::string packet;
                            for (;;) {
                              int passed = -1;
                              // Descriptors passed by a serving process are closed at once. n == 0
                              // is the end of stream and closes the link with an empty reason.
                              long n = ReceivePacket(link->desc.native_handle(), packet, passed);
                              if (passed >= 0) ::close(passed);  // never expected from them
                              if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                              if (n <= 0) {
                                CloseLink(link, n == 0 ? "" : std::strerror(errno));
                                return;
                              }
                              try {
                                OnLinkMessage(link, ParseLinkMessage(packet));
                              } catch (const LinkError& e) {
                                CloseLink(link, e.what());
                                return;
                              }
                              // Handling a message can close the link (a failed send in HandOver),
                              // so the loop stops when it is gone.
                              if (links_.count(link->id) == 0) return;
                            }
                            ReadLink(link);
                          });
  }

  void OnLinkMessage(const LinkPtr& link, const LinkMessage& m) {
    switch (m.kind) {
      case LinkMessage::Kind::kAnnounce: {
        std::string names;
        // A new announcement replaces the class list. Each announced class clears its backoff and
        // hands its waiting clients to this link.
        link->clsids.clear();
        for (const ClassInfo& c : m.classes) {
          link->clsids.push_back(c.clsid);
          names += (names.empty() ? "" : ", ") + c.prog_id + " " + c.clsid;
        }
        Log("process " + std::to_string(link->pid) + " serves " + names);
        for (const std::string& clsid : link->clsids) {
          backoff_.erase(clsid);
          auto it = starting_.find(clsid);
          if (it == starting_.end()) continue;
          auto s = it->second;
          starting_.erase(it);
          s->timer.cancel();
          for (uint64_t id : s->waiting) {
            auto p = pending_.find(id);
            if (p != pending_.end()) HandOver(link, p->second);
            // A failed hand-over send closes the link; no further connections are handed to it
            // then.
            if (links_.count(link->id) == 0) break;
          }
        }
        return;
      }
      case LinkMessage::Kind::kTaken: {
        // A "taken" for an id not in unacked is ignored: unknown, already taken, or already
        // forgotten by the hand-over time-out.
        if (link->unacked.erase(m.id) == 0) return;
        auto p = pending_.find(m.id);
        if (p == pending_.end()) return;
        Count([](SocketServerStats& s) { ++s.handed_over; });
        // Drop closes only this process's descriptor; the serving process keeps the copy it
        // received in the packet.
        Drop(p->second);
        return;
      }
      case LinkMessage::Kind::kHandOver:
        // ReadLink catches the LinkError and closes the link.
        throw LinkError("a serving process sent a hand-over");
    }
  }

  void HandOver(const LinkPtr& link, const PendingPtr& p) {
    // handovers counts attempts toward kMaxHandOvers in CloseLink. The timer, until now the hello
    // timer, becomes the hand-over timer.
    ++p->handovers;
    p->link = link->id;
    link->unacked.insert(p->id);
    p->timer.expires_after(std::chrono::milliseconds(opt_.handover_timeout_ms));
    p->timer.async_wait([this, id = p->id, lid = link->id](const asio::error_code& e) {
      if (e) return;
      auto it = pending_.find(id);
      auto l = links_.find(lid);
      // Nothing is done when the connection was taken or dropped, or when the link closed
      // (CloseLink has already passed it on).
      if (it == pending_.end() || l == links_.end() || l->second->unacked.erase(id) == 0) return;
      // The process may still take it: leave the connection alone, only forget it here.
      Log("process " + std::to_string(l->second->pid) + " did not take the connection of " +
          it->second->peer + " within " + std::to_string(opt_.handover_timeout_ms) + " ms");
      Drop(it->second);
    });
    link->outbox.push_back(p->id);
    Flush(link);
  }

  void Flush(const LinkPtr& link) {
    while (!link->outbox.empty()) {
      // Hand-overs go out in order. Ids no longer pending or no longer unacked are skipped.
      uint64_t id = link->outbox.front();
      auto it = pending_.find(id);
      if (it == pending_.end() || link->unacked.count(id) == 0) {
        link->outbox.pop_front();
        continue;
      }
      // The serving process gets the socket as accept() gives it: blocking (the flag belongs
      // to the shared open file, and this process does no more waiting reads on it).
      int fd = it->second->sock.native_handle();
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      // Each packet carries the id and the hello bytes, and passes the client's descriptor along.
      // A negative result leaves the id at the front for the next try.
      long n = SendPacket(link->desc.native_handle(), EncodeHandOver(id, it->second->bytes), fd);
      if (n >= 0) {
        link->outbox.pop_front();
        continue;
      }
      // With a full socket buffer, one wait_write is queued and Flush resumes from the same id
      // when the link is writable.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!link->writing) {
          link->writing = true;
          link->desc.async_wait(asio::posix::stream_descriptor::wait_write,
                                [this, link](const asio::error_code& ec) {
                                  link->writing = false;
                                  if (!ec && !stopping_ && links_.count(link->id)) Flush(link);
                                });
        }
        return;
      }
      // Any other send error closes the link; CloseLink then re-dispatches the connections still
      // in unacked, including those left in the outbox.
      CloseLink(link, std::strerror(errno));
      return;
    }
  }

  // Forgets a serving process; connections it has not taken go to another one.
  void CloseLink(const LinkPtr& link, const std::string& why) {
    // Erasing first makes repeated calls do nothing and keeps FindLink from choosing this link
    // during the re-dispatch below.
    if (links_.erase(link->id) == 0) return;
    Log("process " + std::to_string(link->pid) + " left" + (why.empty() ? "" : ": " + why));
    asio::error_code ec;
    link->desc.close(ec);
    std::set<uint64_t> untaken = std::move(link->unacked);
    Count([](SocketServerStats&) {});
    for (uint64_t id : untaken) {
      auto it = pending_.find(id);
      if (it == pending_.end()) continue;
      PendingPtr p = it->second;
      // Example with kMaxHandOvers 3: a connection whose link goes away after its first or second
      // hand-over is dispatched again, which may start a process; after the third it is refused.
      if (p->handovers >= kMaxHandOvers) {
        Refuse(p, "class '" + p->class_name + "': the serving process ended before taking " +
                      "the connection");
      } else {
        Log("passing the connection of " + p->peer + " on again");
        Dispatch(p);
      }
    }
  }

  void Shutdown() {
    // Set first, so every handler that completes after this does nothing and queues nothing.
    stopping_ = true;
    asio::error_code ec;
    for (auto& a : acceptors_) a.close(ec);
    if (link_listener_) link_listener_->close(ec);
    child_signal_.cancel(ec);
    // Started processes being ended for not announcing do not outlive their grace by
    // outliving this server.
    ReapChildren();
    // Only processes still being ended for not announcing are killed and waited for here; other
    // started processes are left running.
    for (pid_t pid : ending_) {
      if (children_.count(pid) == 0) continue;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);  // at once after SIGKILL
      children_.erase(pid);
    }
    sweep_timer_.cancel();
    // The maximum time point makes the episode log write all it still holds.
    episodes_.Flush(std::chrono::steady_clock::time_point::max());
    for (auto& [id, s] : starting_) s->timer.cancel();
    starting_.clear();
    auto pending = pending_;
    for (auto& [id, p] : pending) {
      p->timer.cancel();
      p->sock.close(ec);
    }
    pending_.clear();
    for (auto& [id, link] : links_) link->desc.close(ec);
    links_.clear();
    // Stopping the context ends io_.run, so Stop's join returns.
    io_.stop();
  }

  SocketServerOptions opt_;
  asio::io_context io_;
  // A deque is used because handlers hold references to acceptors, and a deque keeps them valid
  // while it grows.
  std::deque<asio::ip::tcp::acceptor> acceptors_;  // deque: handlers hold references
  std::optional<asio::posix::stream_descriptor> link_listener_;
  asio::signal_set child_signal_;
  asio::steady_timer sweep_timer_;
  common::EpisodeLog episodes_;  // refusals and closings, one line per episode
  std::thread thread_;
  uint16_t port_ = 0;
  // Written and read only on the loop thread.
  bool stopping_ = false;
  // One counter for connections and links, so no two of either share an id.
  uint64_t next_id_ = 1;

  // Event-loop state: touched only by the loop's thread.
  std::map<uint64_t, PendingPtr> pending_;
  std::map<uint64_t, LinkPtr> links_;
  std::map<std::string, std::shared_ptr<Starting>> starting_;
  std::map<std::string, StartBackoff> backoff_;  // by CLSID
  // Started processes sent SIGTERM for not announcing; Shutdown kills those still in children_.
  std::set<pid_t> ending_;  // started processes sent SIGTERM for not announcing
  std::map<std::string, std::set<uint64_t>> waiting_;  // waiting for the hello, by address
  // Pids started here and not yet reaped.
  std::set<pid_t> children_;

  // Guards stats_ only; it is mutable so that the const Stats can lock it.
  mutable std::mutex stats_mu_;
  SocketServerStats stats_;
};

SocketServer::SocketServer(SocketServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}
// Stops first, so the loop thread is joined before impl_ is destroyed.
SocketServer::~SocketServer() {
  Stop();
}
void SocketServer::Start() {
  impl_->Start();
}
void SocketServer::Stop() {
  impl_->Stop();
}
uint16_t SocketServer::port() const {
  return impl_->port();
}
const std::string& SocketServer::link_path() const {
  return impl_->link_path();
}
SocketServerStats SocketServer::Stats() const {
  return impl_->Stats();
}

}  // namespace remote::sockserv
