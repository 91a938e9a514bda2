#include "appserver/host/host_loop.h"

#include <array>
#include <asio.hpp>
#include <stdexcept>

#include "common/process.h"
#include "common/text_util.h"

namespace appserver {

namespace {

// One connection of the address-query listener.
class QuerySession : public std::enable_shared_from_this<QuerySession> {
 public:
  explicit QuerySession(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  void Read() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buffer_),
                            [self](const asio::error_code& ec, size_t n) { self->OnRead(ec, n); });
  }

 private:
  void OnRead(const asio::error_code& ec, size_t n) {
    if (ec) return;  // the client closed (or the listener is shutting down)
    std::string text(buffer_.data(), n);
    // Everything that has arrived by now belongs to this arrival.
    asio::error_code more_ec;
    while (socket_.available(more_ec) > 0 && !more_ec && text.size() < 65536) {
      const size_t m = socket_.read_some(asio::buffer(buffer_), more_ec);
      if (more_ec) break;
      text.append(buffer_.data(), m);
    }
    if (common::ToUpperAscii(text) == "GETIP") Answer();
    Read();
  }

  void Answer() {
    asio::error_code ec;
    asio::ip::address peer = socket_.remote_endpoint(ec).address();
    if (ec) return;
    if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
      peer = asio::ip::make_address_v4(asio::ip::v4_mapped, peer.to_v6());
    }
    auto reply = std::make_shared<std::string>(peer.to_string());
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(*reply),
                      [self, reply](const asio::error_code&, size_t) {});
  }

  asio::ip::tcp::socket socket_;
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

  void Accept() {
    acceptor->async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
      if (!acceptor || !acceptor->is_open()) return;
      if (!ec) {
        common::SetCloseOnExec(socket.native_handle());
        std::make_shared<QuerySession>(std::move(socket))->Read();
      }
      Accept();
    });
  }

  void Schedule(const std::function<void()>& tick, std::chrono::milliseconds period) {
    timer.expires_after(period);
    timer.async_wait([this, &tick, period](const asio::error_code& ec) {
      if (ec) return;
      tick();
      Schedule(tick, period);
    });
  }
};

HostLoop::HostLoop() : impl_(std::make_unique<Impl>()) {}
HostLoop::~HostLoop() = default;

uint16_t HostLoop::OpenAddressListener(const std::string& address, uint16_t port) {
  asio::error_code ec;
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
  const uint16_t bound = acceptor->local_endpoint().port();
  impl_->acceptor = std::move(acceptor);
  impl_->Accept();
  return bound;
}

void HostLoop::CloseAddressListener() {
  asio::post(impl_->io, [this] {
    if (impl_->acceptor) {
      asio::error_code ec;
      impl_->acceptor->close(ec);
    }
  });
}

void HostLoop::StopOnSignals(std::function<void(int)> on_signal) {
  impl_->signals = std::make_unique<asio::signal_set>(impl_->io, SIGINT, SIGTERM);
  impl_->signals->async_wait([this, on_signal](const asio::error_code& ec, int signal_number) {
    if (ec) return;
    if (on_signal) on_signal(signal_number);
    Stop();
  });
}

void HostLoop::Run(const std::function<void()>& tick, std::chrono::milliseconds period) {
  impl_->Schedule(tick, period);
  impl_->io.run();
  asio::error_code ec;
  impl_->timer.cancel();
  if (impl_->acceptor) impl_->acceptor->close(ec);
}

void HostLoop::Post(std::function<void()> task) {
  asio::post(impl_->io, std::move(task));
}

void HostLoop::Stop() {
  impl_->io.stop();
}

}  // namespace appserver
