/*
 * Runs the host's loop on one asio io_context: a repeating steady timer calls the tick, an
 * optional signal set stops the loop, and the acceptor turns each connection into a QuerySession.
 * Sessions stay alive through the shared_ptr their pending handlers capture, and the list holds
 * one more reference in least-recently-active order, so the front can be closed when the cap is
 * reached or accepting runs out of descriptors. Once io.run() returns, Run cancels both timers,
 * closes the acceptor and closes every session left.
 */
#include "appserver/host/host_loop.h"

#include <array>
#include <asio.hpp>
#include <atomic>
#include <list>
#include <stdexcept>

#include "common/process.h"
#include "common/text_util.h"

namespace appserver {

namespace {

// The ceiling of the doubling wait after failed accepts.
constexpr auto kMaxAcceptBackoff = std::chrono::milliseconds(1000);

class QuerySession;
using SessionList = std::list<std::shared_ptr<QuerySession>>;

// One connection of the address-query listener. The listener's list owns it, ordered by last
// activity (the longest idle first).
class QuerySession : public std::enable_shared_from_this<QuerySession> {
 public:
  QuerySession(asio::ip::tcp::socket socket, SessionList& list, std::atomic<size_t>& count)
      : socket_(std::move(socket)), list_(list), count_(count) {}

  // Must get the iterator of the session's own list entry, right after insertion; Unlist erases
  // through it. count_ is atomic so AddressQueryConnections can read it from another thread.
  void Listed(SessionList::iterator at) {
    at_ = at;
    listed_ = true;
    count_.store(list_.size());
  }

  void Read() {
    // The handler captures self, keeping the session alive while a read is pending even after it
    // has left the list.
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buffer_),
                            [self](const asio::error_code& ec, size_t n) { self->OnRead(ec, n); });
  }

  // Closes the connection and takes it off the list.
  void Close() {
    asio::error_code ec;
    socket_.close(ec);
    Unlist();
  }

 private:
  void Unlist() {
    // listed_ stops a second erase when the session is closed by eviction or shutdown and its
    // pending read then fails.
    if (!listed_) return;
    listed_ = false;
    list_.erase(at_);  // may drop the list's reference; callers hold their own
    count_.store(list_.size());
  }

  void OnRead(const asio::error_code& ec, size_t n) {
    // On error no new read is issued, so the session is freed when this handler's reference goes.
    if (ec) {  // the client closed (or the listener is shutting down, or it was evicted)
      Unlist();
      return;
    }
    // splice moves the node without invalidating at_, so the list's front stays the longest idle.
    if (listed_) list_.splice(list_.end(), list_, at_);  // the most recently active now
    std::string text(buffer_.data(), n);
    // Everything that has arrived by now belongs to this arrival.
    asio::error_code more_ec;
    // Drains what is already buffered without blocking and stops reading once the text reaches
    // 65536 bytes. "GETIP" split as "GET" then "IP" across two arrivals is never answered.
    while (socket_.available(more_ec) > 0 && !more_ec && text.size() < 65536) {
      const size_t m = socket_.read_some(asio::buffer(buffer_), more_ec);
      if (more_ec) break;
      text.append(buffer_.data(), m);
    }
    // The match is exact after upper-casing: "getip" is answered, "GETIP\r\n" is not.
    if (common::ToUpperAscii(text) == "GETIP") Answer();
    Read();
  }

  void Answer() {
    asio::error_code ec;
    asio::ip::address peer = socket_.remote_endpoint(ec).address();
    if (ec) return;
    // On a dual-stack listener an IPv4 client shows as ::ffff:a.b.c.d; the conversion yields the
    // dotted form a.b.c.d.
    if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
      peer = asio::ip::make_address_v4(asio::ip::v4_mapped, peer.to_v6());
    }
    // The shared reply keeps the buffer alive until the write completes; write errors are dropped
    // because the pending read sees a closed socket.
    auto reply = std::make_shared<std::string>(peer.to_string());
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(*reply),
                      [self, reply](const asio::error_code&, size_t) {});
  }

  asio::ip::tcp::socket socket_;
  SessionList& list_;
  std::atomic<size_t>& count_;
  SessionList::iterator at_;
  bool listed_ = false;
  std::array<char, 4096> buffer_{};
};

}  // namespace

class HostLoop::Impl {
 public:
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
  std::unique_ptr<asio::signal_set> signals;
  asio::steady_timer timer{io};

  // Address-query connections and the accept back-off: the loop's thread only.
  SessionList sessions;
  std::atomic<size_t> session_count{0};
  size_t max_sessions = kDefaultMaxAddressQueries;
  std::function<void(std::string_view)> log;
  asio::steady_timer accept_timer{io};
  std::chrono::milliseconds backoff{0};
  size_t accept_failures = 0;  // in the episode going on
  std::chrono::steady_clock::time_point last_failure;
  size_t evicted = 0;

  void Log(const std::string& line) {
    if (log) log("address queries: " + line);
  }

  // Closes the connection idle longest; false when none is open.
  bool CloseLongestIdle() {
    if (sessions.empty()) return false;
    // A local copy is taken because Close erases the list's reference while Close still runs.
    std::shared_ptr<QuerySession> oldest = sessions.front();
    oldest->Close();
    ++evicted;
    return true;
  }

  void Accept() {
    acceptor->async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
      // Once the acceptor is closed the chain ends here, without a new accept.
      if (!acceptor || !acceptor->is_open()) return;
      if (ec) {
        AcceptFailed(ec);
        return;
      }
      // The episode ends once accepting has worked for a quiet second.
      if (accept_failures > 0 &&
          std::chrono::steady_clock::now() - last_failure > std::chrono::seconds(1)) {
        Log("accepting again after " + std::to_string(accept_failures) + " failed attempt(s)");
        accept_failures = 0;
      }
      backoff = std::chrono::milliseconds(0);
      // At the cap (at least 1 even when max_sessions is 0) the front is closed and the newcomer
      // still admitted: with 256 allowed and 256 open, one is closed and 256 are open after the
      // insert.
      if (sessions.size() >= std::max<size_t>(max_sessions, 1)) {
        if (evicted == 0)
          Log(std::to_string(sessions.size()) +
              " connections open; closing the longest idle for each newcomer");
        CloseLongestIdle();
      } else if (evicted > 0 && sessions.size() < max_sessions / 2) {
        Log("closed " + std::to_string(evicted) + " idle connection(s) to make room");
        evicted = 0;
      }
      common::SetCloseOnExec(socket.native_handle());
      auto session = std::make_shared<QuerySession>(std::move(socket), sessions, session_count);
      session->Listed(sessions.insert(sessions.end(), session));
      session->Read();
      Accept();
    });
  }

  // Out of descriptors (or another accept error): make room by closing the longest idle
  // connection, or else wait a little, doubling up to a second. One line per episode.
  void AcceptFailed(const asio::error_code& ec) {
    // Only the first failure of an episode is logged; Accept clears the count after a quiet
    // second.
    if (accept_failures++ == 0) Log("accept failed: " + ec.message() + "; backing off");
    last_failure = std::chrono::steady_clock::now();
    const bool no_descriptors = ec == asio::error::no_descriptors || ec.value() == ENFILE ||
                                ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
    // Closing an idle connection frees a descriptor, so accepting is retried at once instead of
    // waiting.
    if (no_descriptors && CloseLongestIdle()) {
      Accept();
      return;
    }
    // The wait runs 10, 20, 40, … 640 ms, then stays at 1000 ms; a successful accept resets it to
    // 0.
    backoff = std::min<std::chrono::milliseconds>(
        kMaxAcceptBackoff, std::max(std::chrono::milliseconds(10), backoff * 2));
    accept_timer.expires_after(backoff);
    accept_timer.async_wait([this](const asio::error_code& e) {
      if (!e && acceptor && acceptor->is_open()) Accept();
    });
  }

  void CloseSessions() {
    // Each Close erases the front entry, so the loop advances and ends when the list is empty.
    while (!sessions.empty()) {
      std::shared_ptr<QuerySession> s = sessions.front();
      s->Close();
    }
  }

  void Schedule(const std::function<void()>& tick, std::chrono::milliseconds period) {
    timer.expires_after(period);
    // tick is captured by reference, so the function given to Run must outlive the loop. The timer
    // is re-armed after the tick returns, and a cancelled timer ends the chain.
    timer.async_wait([this, &tick, period](const asio::error_code& ec) {
      if (ec) return;
      tick();
      Schedule(tick, period);
    });
  }
};

HostLoop::HostLoop() : impl_(std::make_unique<Impl>()) {}
HostLoop::~HostLoop() = default;

uint16_t HostLoop::OpenAddressListener(const std::string& address, uint16_t port,
                                       size_t max_connections,
                                       std::function<void(std::string_view)> log) {
  asio::error_code ec;
  // The address is parsed first; then open, close-on-exec, address reuse, bind and listen run in
  // order, each only while no error has occurred.
  const asio::ip::address addr = asio::ip::make_address(address, ec);
  if (ec) throw std::runtime_error("not an address: '" + address + "'");
  auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(impl_->io);
  const asio::ip::tcp::endpoint endpoint(addr, port);
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) common::SetCloseOnExec(acceptor->native_handle());  // Asio does not set it
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    throw std::runtime_error("Socket Error # " + std::to_string(ec.value()) + "\r\n" +
                             ec.message() + " (" + address + ":" + std::to_string(port) + ")");
  }
  // With port 0 the system picks a free port, and that port is returned.
  const uint16_t bound = acceptor->local_endpoint().port();
  impl_->max_sessions = max_connections;
  impl_->log = std::move(log);
  impl_->acceptor = std::move(acceptor);
  // The first accept is only queued; connections are taken once Run drives the io_context.
  impl_->Accept();
  return bound;
}

void HostLoop::CloseAddressListener() {
  // Posted so the acceptor is closed on the loop's thread, where its handlers run.
  asio::post(impl_->io, [this] {
    if (impl_->acceptor) {
      asio::error_code ec;
      impl_->acceptor->close(ec);
      impl_->accept_timer.cancel();
    }
  });
}

size_t HostLoop::AddressQueryConnections() const {
  return impl_->session_count.load();
}

void HostLoop::StopOnSignals(std::function<void(int)> on_signal) {
  impl_->signals = std::make_unique<asio::signal_set>(impl_->io, SIGINT, SIGTERM);
  // The signal set is not re-armed, so only the first SIGINT or SIGTERM is handled; on_signal runs
  // before Stop.
  impl_->signals->async_wait([this, on_signal](const asio::error_code& ec, int signal_number) {
    if (ec) return;
    if (on_signal) on_signal(signal_number);
    Stop();
  });
}

void HostLoop::Run(const std::function<void()>& tick, std::chrono::milliseconds period) {
  impl_->Schedule(tick, period);
  impl_->io.run();
  // Cleanup runs after io.run() returns, on the loop's thread, so handlers left pending by Stop
  // never touch a live session.
  asio::error_code ec;
  impl_->timer.cancel();
  impl_->accept_timer.cancel();
  if (impl_->acceptor) impl_->acceptor->close(ec);
  impl_->CloseSessions();
}

void HostLoop::Post(std::function<void()> task) {
  // asio::post only queues the task; it runs on the thread inside Run.
  asio::post(impl_->io, std::move(task));
}

void HostLoop::Stop() {
  impl_->io.stop();
}

}  // namespace appserver
