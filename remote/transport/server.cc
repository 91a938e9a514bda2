// Server: Asio acceptor and handshake gate on one I/O thread; one thread per session running
// its module's calls in order; module creation and destruction on the call workers.
#include "remote/transport/server.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/episode_log.h"
#include "common/mutex.h"
#include "common/process.h"
#include "remote/transport/call_workers.h"
#include "remote/transport/cbor_scan.h"
#include "remote/transport/handshake_gate.h"
#include "remote/transport/memory_budget.h"
#include "remote/transport/message.h"
#include "remote/transport/network_filter.h"
#include "remote/transport/process_setup.h"
#include "remote/transport/stream.h"
#include "remote/transport/transport_metrics.h"

namespace remote {

namespace {

using Clock = std::chrono::steady_clock;

// What decoding builds per CBOR element or packet value, as reserved from the budget before
// a request is decoded (a document node, its share of its container and a short text).
constexpr size_t kBuiltBytesPerElement = 64;
constexpr auto kSweepInterval = std::chrono::milliseconds(250);
constexpr auto kMaxAcceptBackoff = std::chrono::milliseconds(1000);
// How often the hang-up watcher looks at the connections whose call is running.
constexpr int kHangUpPollMs = 100;
// A call worker beyond the first ends after this long without work.
constexpr int kWorkerIdleMs = 1000;

std::vector<uint8_t> ErrorPayload(std::string_view message) {
  Json j = Json::object();
  j["message"] = std::string(message);
  return SerializeMessage(j);
}

// Text of an exception thrown by module code, whatever its type.
std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error in the server module";
  }
}

// The stable part of a refusal text, for counting refusals by kind: the text before its first
// ": " (e.g. "the server is busy"), else all of it.
std::string RefusalKind(const std::string& message) {
  size_t colon = message.find(": ");
  return "refused connections: " + message.substr(0, colon);
}

// "120 s", or "300 ms" for a time that is no whole number of seconds.
std::string DurationText(int ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Sends a small error frame without waiting and closes `fd`.
void RefuseAndClose(int fd, const std::string& message) {
  std::vector<uint8_t> frame;
  auto payload = ErrorPayload(message);
  FrameCodec(false, kDefaultMaxFrameBytes)
      .Encode(FrameKind::kError, payload.data(), payload.size(), frame);
  (void)::send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace

class Server::Impl {
 public:
  explicit Impl(ServerOptions options)
      : opt_(std::move(options)),
        acceptor_(io_),
        sweep_timer_(io_),
        accept_timer_(io_),
        budget_(opt_.max_inflight_bytes),
        episodes_([this](std::string_view line) { Log(line); }),
        workers_(kWorkerIdleMs, [this] { GiveBackMemory(); }) {
    if (opt_.classes == nullptr) opt_.classes = &ProcessClasses();
    if (opt_.registration_file.empty()) opt_.registration_file = DefaultRegistrationFile();
    HandshakeGate::Options g;
    g.timeout_ms = opt_.handshake_timeout_ms;
    g.max_pending = opt_.max_pending_handshakes;
    g.max_per_address = opt_.max_pending_per_address;
    g.refused = [this](const std::string& peer, const std::string& message) {
      NoteRefusal(peer, message);
    };
    g.closed = [this](std::string_view why, size_t count) { episodes_.Note(why, {}, count); };
    g.admit = [this](const Hello& hello) { return Admit(hello); };
    g.take = [this](Hello&& hello) { StartSession(std::move(hello)); };
    gate_ = std::make_unique<HandshakeGate>(std::move(g));
  }

  ~Impl() {
    gate_.reset();  // its sockets belong to io_
  }

  void Start() {
    filter_ = NetworkFilter::Parse(opt_.allowed_networks);
    RaiseFileLimit();
    TuneAllocatorForServing();
    if (opt_.listen) Listen();
    Sweep();
    {
      common::MutexLock lock(mu_);
      started_ = true;
    }
    io_thread_ = std::thread([this] { io_.run(); });
    hangup_thread_ = std::thread([this] { WatchHangUps(); });
  }

  void Stop() {
    {
      common::MutexLock lock(mu_);
      if (stopped_) return;
      stopped_ = true;
    }
    if (io_thread_.joinable()) {
      // Everything the I/O thread owns is closed on it; then it stops.
      asio::post(io_, [this] {
        asio::error_code ec;
        acceptor_.close(ec);
        sweep_timer_.cancel();
        accept_timer_.cancel();
        gate_->CloseAll();
        io_.stop();
      });
      io_thread_.join();
      // Run what was posted meanwhile (an adoption), so its descriptor is closed below.
      io_.restart();
      io_.poll();
    }
    hangup_stop_.store(true);
    if (hangup_thread_.joinable()) hangup_thread_.join();
    asio::error_code ec;
    acceptor_.close(ec);
    gate_->CloseAll();
    std::vector<std::thread> finished;
    {
      common::MutexLock lock(mu_);
      // Calls in progress end soon (a database statement is interrupted), then the sessions
      // see their sockets close. The interrupt is repeated every little while, in case a call
      // was between two statements the first time.
      for (auto& [id, rec] : sessions_) rec.stream->Shutdown();
      do {
        for (auto& [id, rec] : sessions_) {
          if (rec.module != nullptr) rec.module->Interrupt();
        }
      } while (!mu_.AwaitFor(cv_, std::chrono::milliseconds(200),
                             [this]() NO_THREAD_SAFETY_ANALYSIS { return sessions_.empty(); }));
      finished = std::move(finished_);
    }
    for (auto& t : finished) t.join();
  }

  void Adopt(int fd, std::string already_read) {
    {
      common::MutexLock lock(mu_);
      if (!started_ || stopped_) {
        ::close(fd);
        return;
      }
    }
    // Counted as open from now on, until the gate holds it (or it is refused).
    adopting_.fetch_add(1);
    asio::post(io_, [this, fd, bytes = std::move(already_read)]() mutable {
      struct Adopted {
        std::atomic<size_t>& count;
        ~Adopted() { count.fetch_sub(1); }
      } adopted{adopting_};
      if (!filter_.AllowsPeer(fd)) {
        ++refused_by_network_;
        transport_metrics::CountRefused(transport_metrics::Refusal::kNetwork);
        ::close(fd);
        return;
      }
      asio::error_code ec;
      asio::ip::tcp::socket socket(io_);
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
      socket.assign(ss.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), fd, ec);
      if (ec) {
        Log("cannot take over a connection: " + ec.message());
        ::close(fd);
        return;
      }
      gate_->Add(std::move(socket), std::move(bytes));
    });
  }

  uint16_t port() const { return port_; }
  size_t ActiveSessions() const {
    common::MutexLock lock(mu_);
    return modules_;
  }
  size_t OpenConnections() const {
    common::MutexLock lock(mu_);
    return sessions_.size() + gate_->size() + adopting_.load();
  }
  size_t PendingHandshakes() const { return gate_->size(); }
  size_t InflightBytes() const { return budget_.in_use(); }

 private:
  struct SessionRec {
    std::shared_ptr<FrameStream> stream;
    std::thread thread;
    std::string address;        // the client's address, for the per-address limit
    Module* module = nullptr;   // while the module exists, for Interrupt()
    uint64_t call = 0;          // number of the call running; 0: none
    uint64_t hung_up_call = 0;  // the call whose client was seen gone (interrupted)
    bool ending = false;        // the module was released; not counted against the limits
  };

  void Log(std::string_view line) {
    if (opt_.log) {
      opt_.log(line);
    } else {
      std::lock_guard lock(log_mu_);
      std::cerr << "remote server: " << line << std::endl;
    }
  }

  void Listen() {
    asio::error_code ec;
    if (opt_.listen_fd >= 0) {
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      ::getsockname(opt_.listen_fd, reinterpret_cast<sockaddr*>(&ss), &len);
      auto protocol = ss.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4();
      common::SetCloseOnExec(opt_.listen_fd);  // handed to us without the flag
      acceptor_.assign(protocol, opt_.listen_fd, ec);
      opt_.listen_fd = -1;
      if (ec) throw RemoteError("cannot accept on the inherited socket: " + ec.message());
    } else {
      auto addr = asio::ip::make_address(opt_.address, ec);
      if (ec) throw RemoteError("invalid listen address '" + opt_.address + "'");
      asio::ip::tcp::endpoint ep(addr, opt_.port);
      acceptor_.open(ep.protocol(), ec);
      if (!ec) common::SetCloseOnExec(acceptor_.native_handle());  // Asio does not set it
      if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
      if (!ec) acceptor_.bind(ep, ec);
      if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
      if (ec) {
        acceptor_.close();
        throw RemoteError("cannot listen on " + opt_.address + ":" + std::to_string(opt_.port) +
                          ": " + ec.message());
      }
    }
    port_ = acceptor_.local_endpoint().port();
    Accept();
  }

  void Accept() {
    acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
      if (!acceptor_.is_open() || ec == asio::error::operation_aborted) return;
      if (ec) {
        AcceptFailed(ec);
        return;
      }
      backoff_ = std::chrono::milliseconds(0);
      common::SetCloseOnExec(socket.native_handle());
      if (!filter_.AllowsPeer(socket.native_handle())) {
        ++refused_by_network_;
        transport_metrics::CountRefused(transport_metrics::Refusal::kNetwork);
      } else {
        gate_->Add(std::move(socket), {});
      }
      Accept();
    });
  }

  // Out of descriptors (or another accept error): make room by closing the connection that
  // has waited longest for its handshake, or else wait a little, doubling up to a second.
  void AcceptFailed(const asio::error_code& ec) {
    // One line per episode: the sweep ends it after a quiet second and logs the count.
    if (accept_failures_++ == 0) Log("accept failed: " + ec.message() + "; backing off");
    last_accept_failure_ = Clock::now();
    bool no_descriptors = ec == asio::error::no_descriptors || ec.value() == ENFILE ||
                          ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
    if (no_descriptors && gate_->CloseOldest()) {
      Accept();
      return;
    }
    backoff_ = std::min<std::chrono::milliseconds>(
        kMaxAcceptBackoff, std::max(std::chrono::milliseconds(10), backoff_ * 2));
    accept_timer_.expires_after(backoff_);
    accept_timer_.async_wait([this](const asio::error_code& e) {
      if (!e && acceptor_.is_open()) Accept();
    });
  }

  void Sweep() {
    gate_->Sweep();
    workers_.JoinEnded();
    auto wanted = trim_wanted_.load();
    if (wanted != 0 && Clock::now().time_since_epoch().count() - wanted >
                           std::chrono::duration_cast<Clock::duration>(kSweepInterval).count()) {
      trim_wanted_.compare_exchange_strong(wanted, 0);
      ::malloc_trim(0);
    }
    if (accept_failures_ > 0 && Clock::now() - last_accept_failure_ > std::chrono::seconds(1)) {
      Log("accepting again after " + std::to_string(accept_failures_) + " failed attempt(s)");
      accept_failures_ = 0;
    }
    if (refused_by_network_ > 0) {
      episodes_.Note("refused connections from networks not in the allowed list", {},
                     refused_by_network_);
      refused_by_network_ = 0;
    }
    episodes_.Flush();
    sweep_timer_.expires_after(kSweepInterval);
    sweep_timer_.async_wait([this](const asio::error_code& e) {
      if (!e) Sweep();
    });
  }

  // The gate asks before it hands a connection over: a session costs a thread and a module.
  std::string Admit(const Hello& hello) {
    common::MutexLock lock(mu_);
    if (stopped_) return "the server is stopping";
    // Sessions whose module has been released no longer count: their threads are ending.
    const size_t holding = sessions_.size() - ending_;
    if (holding >= opt_.max_modules) {
      transport_metrics::CountRefused(transport_metrics::Refusal::kBusy);
      return "the server is busy: " + std::to_string(holding) +
             " connections are open; try again later";
    }
    auto mine = per_address_.find(hello.address);
    if (mine != per_address_.end() && mine->second >= opt_.max_modules_per_address) {
      transport_metrics::CountRefused(transport_metrics::Refusal::kBusy);
      return "the server is busy: " + std::to_string(mine->second) + " connections from " +
             hello.address + " are open; try again later";
    }
    return {};
  }

  // Logs a refusal once per episode of its kind, with a count.
  void NoteRefusal(const std::string& peer, const std::string& message) {
    episodes_.Note(RefusalKind(message), peer + ": " + message);
  }

  void StartSession(Hello&& hello) {
    auto stream = std::make_shared<FrameStream>(hello.fd, opt_.max_frame_bytes);
    stream->Preload(hello.rest);
    stream->set_min_rate(opt_.min_bytes_per_second);
    std::string peer = hello.peer;
    common::MutexLock lock(mu_);
    if (stopped_) return;  // the stream's destructor closes the socket
    uint64_t id = next_id_++;
    SessionRec& rec = sessions_[id];
    rec.stream = stream;
    rec.address = hello.address;
    ++per_address_[rec.address];
    try {
      rec.thread = std::thread(
          [this, id, stream, h = std::move(hello)]() mutable { RunSession(id, *stream, h); });
    } catch (const std::system_error& e) {
      ForgetSession(sessions_.find(id));
      int fd = ::fcntl(stream->fd(), F_DUPFD_CLOEXEC, 0);
      NoteRefusal(peer,
                  std::string("the server is busy: no thread for the session (") + e.what() + ")");
      transport_metrics::CountRefused(transport_metrics::Refusal::kNoThread);
      if (fd >= 0) RefuseAndClose(fd, "the server is busy: no thread for the session");
    }
  }

  // Erases a session and its share of its address's count.
  void ForgetSession(std::map<uint64_t, SessionRec>::iterator it) REQUIRES(mu_) {
    if (it->second.ending) {
      --ending_;
    } else {
      ReleaseAddress(it->second.address);
    }
    sessions_.erase(it);
  }

  void ReleaseAddress(const std::string& address) REQUIRES(mu_) {
    auto mine = per_address_.find(address);
    if (mine != per_address_.end() && --mine->second == 0) per_address_.erase(mine);
  }

  void EndSession(uint64_t id) {
    common::MutexLock lock(mu_);
    auto it = sessions_.find(id);
    if (it != sessions_.end()) {
      finished_.push_back(std::move(it->second.thread));
      ForgetSession(it);
    }
    cv_.notify_all();
    if (!stopped_) asio::post(io_, [this] { Reap(); });
  }

  // Joins the threads of ended sessions.
  void Reap() {
    std::vector<std::thread> finished;
    {
      common::MutexLock lock(mu_);
      finished.swap(finished_);
    }
    for (auto& t : finished) t.join();
  }

  void SetModule(uint64_t id, Module* module) {
    size_t count;
    {
      common::MutexLock lock(mu_);
      auto it = sessions_.find(id);
      if (it != sessions_.end()) {
        it->second.module = module;
        // Released: the session stops counting against the limits while its module is
        // destroyed and its thread ends, as it stops counting among the active sessions.
        if (module == nullptr && !it->second.ending) {
          it->second.ending = true;
          ++ending_;
          ReleaseAddress(it->second.address);
        }
      }
      modules_ = module != nullptr ? modules_ + 1 : modules_ - 1;
      transport_metrics::CountModule(module != nullptr ? 1 : -1);
      count = modules_;
    }
    if (opt_.on_session_count) opt_.on_session_count(count);
  }

  // Refuses the handshake with `message` (logged and sent to the client).
  void Refuse(FrameStream& stream, const std::string& peer, const std::string& message) {
    NoteRefusal(peer, message);
    transport_metrics::CountRefused(transport_metrics::Refusal::kClass);
    try {
      stream.Write(FrameKind::kError, ErrorPayload(message), 1000);
      stream.Linger(1000, 1 << 20);
    } catch (const std::exception&) {
    }
  }

  // Looks the class up and creates the module; null when the session is refused.
  std::unique_ptr<Module> CreateModule(FrameStream& stream, const Hello& hello) {
    const std::string& class_name = hello.class_name;
    std::optional<ClassRegistry::Entry> entry = opt_.classes->Find(class_name);
    if (!entry) {
      Refuse(stream, hello.peer, "class '" + class_name + "' is not available on this server");
      return nullptr;
    }
    std::optional<ClassRecord> record;
    try {
      record = RegistrationFile(opt_.registration_file).Find(entry->info.clsid);
    } catch (const std::exception& e) {
      Refuse(stream, hello.peer, std::string("class registration cannot be read: ") + e.what());
      return nullptr;
    }
    if (!record) {
      Refuse(stream, hello.peer,
             "class '" + class_name + "' is not registered (run the server with --regserver)");
      return nullptr;
    }
    if (record->sockets != "1") {
      Refuse(stream, hello.peer,
             "class '" + class_name +
                 "' may not be created through sockets (\"Sockets\" is not \"1\")");
      return nullptr;
    }
    std::unique_ptr<Module> module;
    std::string failed;
    // Opening the module's database connection is the heaviest thing a session does: on a
    // call worker, so that the session's own thread keeps nothing of it.
    workers_.Run([&] {
      try {
        module = entry->factory();
        if (!module) throw RemoteError("the class factory created no module");
        module->OnCreate();
      } catch (...) {
        failed = CurrentExceptionText();
        if (module) DestroyModule(*module, hello.peer);
        module.reset();
      }
    });
    if (module == nullptr) {
      Refuse(stream, hello.peer, "class '" + class_name + "' could not be created: " + failed);
      return nullptr;
    }
    return module;
  }

  void DestroyModule(Module& module, const std::string& peer) {
    try {
      module.OnDestroy();
    } catch (...) {
      Log("module of " + peer + " failed while being destroyed: " + CurrentExceptionText());
    }
  }

  // Waits up to first_call_timeout_ms for the client's first request; false when none came
  // (the client is told why and the session ends).
  bool AwaitFirstCall(FrameStream& stream, const std::string& peer) {
    const int limit = opt_.first_call_timeout_ms;
    // A shorter idle time-out ends a silent session first (in Read).
    if (limit <= 0 || (opt_.idle_timeout_ms > 0 && opt_.idle_timeout_ms <= limit)) return true;
    pollfd p{stream.fd(), POLLIN, 0};
    for (;;) {
      int n = ::poll(&p, 1, limit);
      if (n > 0) return true;  // a request, a close or a shutdown: Read tells which
      if (n == 0) break;
      if (errno != EINTR) return true;
    }
    episodes_.Note("closed modules whose client made no call within " + DurationText(limit) +
                       " of its handshake",
                   peer);
    try {
      stream.Write(FrameKind::kError,
                   ErrorPayload("the server closed this connection: no call within " +
                                DurationText(limit) + " of connecting; connect again to go on"),
                   1000);
      stream.Linger(1000, 64 * 1024);
    } catch (const std::exception&) {
    }
    return false;
  }

  // Marks the call running on session `id` (0: none), for the hang-up watcher.
  void SetCall(uint64_t id, uint64_t call) {
    common::MutexLock lock(mu_);
    auto it = sessions_.find(id);
    if (it != sessions_.end()) it->second.call = call;
  }

  // Interrupts the call of a session whose client has gone (closed or reset its connection)
  // while the call runs: nobody will read the answer, so the statement is not left to run on.
  // The interrupt is repeated every little while until the call returns, in case the call
  // was between two statements.
  void WatchHangUps() {
    std::vector<pollfd> fds;
    std::vector<std::pair<uint64_t, uint64_t>> calls;  // session id, call
    while (!hangup_stop_.load()) {
      fds.clear();
      calls.clear();
      {
        common::MutexLock lock(mu_);
        for (auto& [id, rec] : sessions_) {
          if (rec.call == 0 || rec.module == nullptr) continue;
          if (rec.hung_up_call == rec.call) {
            rec.module->Interrupt();
            continue;
          }
          fds.push_back({rec.stream->fd(), POLLRDHUP, 0});
          calls.emplace_back(id, rec.call);
        }
      }
      int n = ::poll(fds.data(), fds.size(), kHangUpPollMs);
      if (n <= 0) continue;
      // fds.size() == 0 returns 0 after the wait.
      common::MutexLock lock(mu_);
      for (size_t i = 0; i < fds.size(); ++i) {
        if ((fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) continue;
        auto it = sessions_.find(calls[i].first);
        // The session and its call are checked again: the descriptor may have been closed
        // and reused since it was listed.
        if (it == sessions_.end() || it->second.call != calls[i].second ||
            it->second.module == nullptr)
          continue;
        it->second.hung_up_call = it->second.call;
        it->second.module->Interrupt();
        episodes_.Note("interrupted calls whose client disconnected while they ran",
                       it->second.stream->PeerText());
      }
    }
  }

  void Serve(uint64_t id, FrameStream& stream, Module& module, bool first_request_begun,
             const std::string& peer) {
    RequestLimits limits;
    limits.max_elements = opt_.max_request_elements;
    Reservation* hold = nullptr;
    limits.admit = [&hold](size_t elements) {
      if (hold != nullptr && !hold->Grow(elements * kBuiltBytesPerElement))
        throw ServerBusyError("the server is busy: no memory to decode a request of " +
                              std::to_string(elements) + " elements now; try again later");
    };
    stream.set_budget(&budget_);
    // A compressed request is refused from its first part when that already shows more
    // elements than allowed, before the rest is decompressed.
    stream.codec().set_inspector(
        [max = opt_.max_request_elements](const uint8_t* part, size_t size, size_t total) {
          ScanCbor(part, size, {max, kMaxMessageDepth}, total);
        });
    if (!first_request_begun && !AwaitFirstCall(stream, peer)) return;
    uint64_t calls = 0;
    for (;;) {
      int idle = opt_.idle_timeout_ms > 0 ? opt_.idle_timeout_ms : -1;
      std::optional<Frame> frame;
      try {
        frame = stream.Read(idle, opt_.read_timeout_ms);
      } catch (const ServerBusyError& e) {
        transport_metrics::CountRefused(transport_metrics::Refusal::kMemory);
        stream.Write(FrameKind::kError, ErrorPayload(e.what()), opt_.write_timeout_ms);
        continue;
      } catch (const ProtocolError& e) {  // refused by the inspector; the stream is in step
        transport_metrics::CountRefused(transport_metrics::Refusal::kElements);
        stream.Write(FrameKind::kError, ErrorPayload(e.what()), opt_.write_timeout_ms);
        continue;
      }
      if (!frame) return;
      if (frame->kind != FrameKind::kRequest)
        throw FrameError("protocol error: frame of kind " +
                         std::to_string(static_cast<int>(frame->kind)) +
                         " where a request belongs");
      // The reply is built after room for its frame header, and sent from where it lies.
      std::vector<uint8_t> reply(kFramePrefix);
      FrameKind kind = FrameKind::kReply;
      hold = &frame->hold;
      SetCall(id, ++calls);
      RequestTrace trace;
      const bool counting = transport_metrics::Counting();
      limits.trace = counting ? &trace : nullptr;
      const Clock::time_point began = counting ? Clock::now() : Clock::time_point();
      // Calls run here, not on a call worker: a hand-over to another thread costs more than a
      // trivial call's whole round trip.
      try {
        HandleRequestInto(module, frame->payload.data(), frame->payload.size(), limits, reply);
      } catch (...) {
        reply.resize(kFramePrefix);
        AppendMessage(Json{{"message", CurrentExceptionText()}}, reply);
        kind = FrameKind::kError;
      }
      if (counting) {
        transport_metrics::CountRequest(trace, kind == FrameKind::kReply,
                                        std::chrono::duration<double>(Clock::now() - began).count(),
                                        frame->payload.size(), reply.size() - kFramePrefix);
      }
      SetCall(id, 0);
      hold = nullptr;
      frame.reset();
      try {
        stream.WriteFrame(kind, reply, opt_.write_timeout_ms);
      } catch (const FrameError& e) {
        stream.Write(FrameKind::kError, ErrorPayload(e.what()), opt_.write_timeout_ms);
      }
    }
  }

  void RunSession(uint64_t id, FrameStream& stream, const Hello& hello) {
    const std::string& peer = hello.peer;
    std::unique_ptr<Module> module;
    try {
      module = CreateModule(stream, hello);
      if (module) {
        SetModule(id, module.get());
        Json welcome = Json::object();
        welcome["v"] = kProtocolVersion;
        stream.Write(FrameKind::kWelcome, SerializeMessage(welcome), opt_.write_timeout_ms);
        stream.codec().set_compress(hello.compress);
        Serve(id, stream, *module, !hello.rest.empty(), peer);
      }
    } catch (const FrameError& e) {
      episodes_.Note(std::string("closed sessions: ") + e.what(), peer);
      transport_metrics::CountRefused(transport_metrics::Refusal::kFrame);
      try {
        stream.Write(FrameKind::kError, ErrorPayload(e.what()), 1000);
        stream.Linger(1000, opt_.max_frame_bytes + 1024);
      } catch (const std::exception&) {
      }
    } catch (const std::exception& e) {
      if (!stream.is_shut_down()) episodes_.Note(std::string("sessions ended: ") + e.what(), peer);
    }
    stream.Shutdown();
    if (module) {
      SetModule(id, nullptr);
      workers_.Run([&] {
        DestroyModule(*module, peer);
        module.reset();
      });
      GiveBackMemory();
    }
    EndSession(id);
  }

  // Asks for freed heap to be returned to the system; the sweep does it once the modules have
  // stopped ending for a moment, off the session threads.
  void GiveBackMemory() { trim_wanted_.store(Clock::now().time_since_epoch().count()); }

  ServerOptions opt_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer sweep_timer_;
  asio::steady_timer accept_timer_;
  std::unique_ptr<HandshakeGate> gate_;
  std::thread io_thread_;
  uint16_t port_ = 0;
  MemoryBudget budget_;
  NetworkFilter filter_;
  std::atomic<Clock::rep> trim_wanted_{0};  // when a module last ended; 0: nothing to give back
  std::atomic<size_t> adopting_{0};  // adopted connections posted to the I/O thread, not yet held
  common::EpisodeLog episodes_;      // refusals and closings, one line per episode
  std::thread hangup_thread_;
  std::atomic<bool> hangup_stop_{false};

  // State of the I/O thread only.
  size_t accept_failures_ = 0;
  Clock::time_point last_accept_failure_;
  std::chrono::milliseconds backoff_{0};
  size_t refused_by_network_ = 0;

  mutable common::Mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, SessionRec> sessions_ GUARDED_BY(mu_);
  std::map<std::string, size_t> per_address_ GUARDED_BY(mu_);  // sessions of each address
  std::vector<std::thread> finished_ GUARDED_BY(mu_);
  size_t modules_ GUARDED_BY(mu_) = 0;
  size_t ending_ GUARDED_BY(mu_) = 0;  // sessions whose module was released, not yet ended
  uint64_t next_id_ GUARDED_BY(mu_) = 1;
  bool started_ GUARDED_BY(mu_) = false;
  bool stopped_ GUARDED_BY(mu_) = false;
  std::mutex log_mu_;
  // Module code runs there. Declared last: its workers end before the members they use go.
  CallWorkers workers_;
};

Server::Server(ServerOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}
Server::~Server() {
  Stop();
}
void Server::Start() {
  impl_->Start();
}
void Server::Stop() {
  impl_->Stop();
}
void Server::Adopt(int fd, std::string already_read) {
  impl_->Adopt(fd, std::move(already_read));
}
uint16_t Server::port() const {
  return impl_->port();
}
size_t Server::ActiveSessions() const {
  return impl_->ActiveSessions();
}
size_t Server::OpenConnections() const {
  return impl_->OpenConnections();
}
size_t Server::PendingHandshakes() const {
  return impl_->PendingHandshakes();
}
size_t Server::InflightBytes() const {
  return impl_->InflightBytes();
}

}  // namespace remote
