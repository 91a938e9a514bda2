// Server: Asio acceptor, one thread per session running its module's calls in order.
#include "remote/transport/server.h"

#include <sys/socket.h>

#include <asio.hpp>

#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/text_util.h"
#include "remote/transport/message.h"
#include "remote/transport/stream.h"

namespace remote {

namespace {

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

}  // namespace

class Server::Impl {
 public:
  explicit Impl(ServerOptions options) : opt_(std::move(options)), acceptor_(io_) {
    if (opt_.classes == nullptr) opt_.classes = &ProcessClasses();
    if (opt_.registration_file.empty()) opt_.registration_file = DefaultRegistrationFile();
  }

  void Start() {
    asio::error_code ec;
    if (!opt_.listen) {
      // Sessions come only through Adopt(); the I/O thread only reaps ended sessions.
      work_.emplace(io_.get_executor());
      io_thread_ = std::thread([this] { io_.run(); });
      return;
    }
    if (opt_.listen_fd >= 0) {
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      ::getsockname(opt_.listen_fd, reinterpret_cast<sockaddr*>(&ss), &len);
      auto protocol = ss.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4();
      acceptor_.assign(protocol, opt_.listen_fd, ec);
      opt_.listen_fd = -1;
      if (ec) throw RemoteError("cannot accept on the inherited socket: " + ec.message());
      port_ = acceptor_.local_endpoint().port();
      Accept();
      io_thread_ = std::thread([this] { io_.run(); });
      return;
    }
    auto addr = asio::ip::make_address(opt_.address, ec);
    if (ec) throw RemoteError("invalid listen address '" + opt_.address + "'");
    asio::ip::tcp::endpoint ep(addr, opt_.port);
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      acceptor_.close();
      throw RemoteError("cannot listen on " + opt_.address + ":" + std::to_string(opt_.port) +
                        ": " + ec.message());
    }
    port_ = acceptor_.local_endpoint().port();
    Accept();
    io_thread_ = std::thread([this] { io_.run(); });
  }

  void Stop() {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      stopped_ = true;
    }
    if (io_thread_.joinable()) {
      asio::post(io_, [this] {
        asio::error_code ec;
        acceptor_.close(ec);
      });
      work_.reset();
      io_.stop();
      io_thread_.join();
    }
    asio::error_code ec;
    acceptor_.close(ec);
    std::unique_lock lock(mu_);
    for (auto& [id, rec] : sessions_) rec.stream->Shutdown();
    cv_.wait(lock, [this] { return sessions_.empty(); });
    std::vector<std::thread> finished = std::move(finished_);
    lock.unlock();
    for (auto& t : finished) t.join();
  }

  uint16_t port() const { return port_; }
  size_t ActiveSessions() const {
    std::lock_guard lock(mu_);
    return modules_;
  }
  size_t OpenConnections() const {
    std::lock_guard lock(mu_);
    return sessions_.size();
  }

 private:
  struct SessionRec {
    std::shared_ptr<FrameStream> stream;
    std::thread thread;
  };

  void Log(std::string_view line) {
    if (opt_.log) {
      opt_.log(line);
    } else {
      std::lock_guard lock(log_mu_);
      std::cerr << "remote server: " << line << std::endl;
    }
  }

  void Accept() {
    acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
        Log("accept failed: " + ec.message());
      } else {
        StartSession(std::move(socket));
      }
      Reap();
      Accept();
    });
  }

  void StartSession(asio::ip::tcp::socket socket) {
    asio::error_code ec;
    int fd = socket.release(ec);
    if (ec) return;
    StartSession(fd, {});
  }

 public:
  void StartSession(int fd, std::string already_read) {
    auto stream = std::make_shared<FrameStream>(fd, opt_.max_frame_bytes);
    stream->Preload(already_read);
    std::lock_guard lock(mu_);
    if (stopped_) return;  // the stream's destructor closes the socket
    if (sessions_.size() >= opt_.max_connections) {
      std::string message = "the server is busy: " + std::to_string(sessions_.size()) +
                            " connections are open; try again later";
      Log("refused " + stream->PeerText() + ": " + message);
      std::vector<uint8_t> frame;
      auto payload = ErrorPayload(message);
      stream->codec().Encode(FrameKind::kError, payload.data(), payload.size(), frame);
      (void)::send(stream->fd(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      return;
    }
    uint64_t id = next_id_++;
    SessionRec& rec = sessions_[id];
    rec.stream = stream;
    rec.thread = std::thread([this, id, stream] { RunSession(id, *stream); });
  }

 private:
  // Joins the threads of ended sessions.
  void Reap() {
    std::vector<std::thread> finished;
    {
      std::lock_guard lock(mu_);
      finished.swap(finished_);
    }
    for (auto& t : finished) t.join();
  }

  void EndSession(uint64_t id) {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(id);
    if (it != sessions_.end()) {
      finished_.push_back(std::move(it->second.thread));
      sessions_.erase(it);
    }
    cv_.notify_all();
    if (!stopped_) asio::post(io_, [this] { Reap(); });
  }

  void CountModules(int delta) {
    size_t count;
    {
      std::lock_guard lock(mu_);
      modules_ = static_cast<size_t>(static_cast<long>(modules_) + delta);
      count = modules_;
    }
    if (opt_.on_session_count) opt_.on_session_count(count);
  }

  // Refuses the handshake with `message` (logged and sent to the client).
  void Refuse(FrameStream& stream, const std::string& peer, const std::string& message) {
    Log("refused " + peer + ": " + message);
    try {
      stream.Write(FrameKind::kError, ErrorPayload(message), 1000);
      stream.Linger(1000, 1 << 20);
    } catch (const std::exception&) {
    }
  }

  // Reads the hello and creates the module; null when the session is refused.
  std::unique_ptr<Module> Handshake(FrameStream& stream, const std::string& peer, bool& compress) {
    std::optional<Frame> hello = stream.Read(opt_.read_timeout_ms, opt_.read_timeout_ms);
    if (!hello) return nullptr;
    if (hello->kind != FrameKind::kHello) {
      Refuse(stream, peer, "protocol error: the connection must begin with a hello");
      return nullptr;
    }
    std::string class_name, intercept;
    try {
      Json j = ParseMessage(hello->payload.data(), hello->payload.size());
      if (IntMember(j, "v") != kProtocolVersion) {
        Refuse(stream, peer, "unsupported protocol version " + std::to_string(IntMember(j, "v")));
        return nullptr;
      }
      class_name = TextMember(j, "class");
      intercept = TextMember(j, "intercept");
    } catch (const ProtocolError& e) {
      Refuse(stream, peer, e.what());
      return nullptr;
    }
    if (intercept.empty()) {
      compress = false;
    } else if (common::EqualsIgnoreCase(intercept, kCompressorName) ||
               common::EqualsIgnoreCase(NormalizeClsid(intercept), kCompressorGuid)) {
      compress = true;
    } else {
      Refuse(stream, peer,
             "the transport intercept '" + intercept + "' is not available on this server (only " +
                 kCompressorName + " " + kCompressorGuid + ")");
      return nullptr;
    }
    std::optional<ClassRegistry::Entry> entry = opt_.classes->Find(class_name);
    if (!entry) {
      Refuse(stream, peer, "class '" + class_name + "' is not available on this server");
      return nullptr;
    }
    std::optional<ClassRecord> record;
    try {
      record = RegistrationFile(opt_.registration_file).Find(entry->info.clsid);
    } catch (const std::exception& e) {
      Refuse(stream, peer, std::string("class registration cannot be read: ") + e.what());
      return nullptr;
    }
    if (!record) {
      Refuse(stream, peer,
             "class '" + class_name + "' is not registered (run the server with --regserver)");
      return nullptr;
    }
    if (record->sockets != "1") {
      Refuse(stream, peer,
             "class '" + class_name +
                 "' may not be created through sockets (\"Sockets\" is not \"1\")");
      return nullptr;
    }
    std::unique_ptr<Module> module;
    try {
      module = entry->factory();
      if (!module) throw RemoteError("the class factory created no module");
      module->OnCreate();
    } catch (...) {
      std::string text = CurrentExceptionText();
      if (module) DestroyModule(*module, peer);
      Refuse(stream, peer, "class '" + class_name + "' could not be created: " + text);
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

  void Serve(FrameStream& stream, Module& module) {
    for (;;) {
      int idle = opt_.idle_timeout_ms > 0 ? opt_.idle_timeout_ms : -1;
      std::optional<Frame> frame = stream.Read(idle, opt_.read_timeout_ms);
      if (!frame) return;
      if (frame->kind != FrameKind::kRequest)
        throw FrameError("protocol error: frame of kind " +
                         std::to_string(static_cast<int>(frame->kind)) +
                         " where a request belongs");
      std::vector<uint8_t> reply;
      FrameKind kind = FrameKind::kReply;
      try {
        reply = HandleRequest(module, frame->payload.data(), frame->payload.size());
      } catch (...) {
        reply = ErrorPayload(CurrentExceptionText());
        kind = FrameKind::kError;
      }
      frame.reset();
      try {
        stream.Write(kind, reply, opt_.write_timeout_ms);
      } catch (const FrameError& e) {
        stream.Write(FrameKind::kError, ErrorPayload(e.what()), opt_.write_timeout_ms);
      }
    }
  }

  void RunSession(uint64_t id, FrameStream& stream) {
    std::string peer = stream.PeerText();
    std::unique_ptr<Module> module;
    try {
      bool compress = false;
      module = Handshake(stream, peer, compress);
      if (module) {
        CountModules(+1);
        Json welcome = Json::object();
        welcome["v"] = kProtocolVersion;
        stream.Write(FrameKind::kWelcome, SerializeMessage(welcome), opt_.write_timeout_ms);
        stream.codec().set_compress(compress);
        Serve(stream, *module);
      }
    } catch (const FrameError& e) {
      Log("closing the session of " + peer + ": " + e.what());
      try {
        stream.Write(FrameKind::kError, ErrorPayload(e.what()), 1000);
        stream.Linger(1000, opt_.max_frame_bytes + 1024);
      } catch (const std::exception&) {
      }
    } catch (const std::exception& e) {
      if (!stream.is_shut_down()) Log("session of " + peer + " ended: " + e.what());
    }
    stream.Shutdown();
    if (module) {
      DestroyModule(*module, peer);
      module.reset();
      CountModules(-1);
    }
    EndSession(id);
  }

  ServerOptions opt_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread io_thread_;
  uint16_t port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, SessionRec> sessions_;
  std::vector<std::thread> finished_;
  size_t modules_ = 0;
  uint64_t next_id_ = 1;
  bool stopped_ = false;
  std::mutex log_mu_;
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
  impl_->StartSession(fd, std::move(already_read));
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

}  // namespace remote
