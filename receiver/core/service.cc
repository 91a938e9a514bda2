#include "receiver/core/service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <list>
#include <optional>
#include <thread>

#include "common/clock.h"
#include "common/daily_log.h"
#include "common/episode_log.h"
#include "common/mutex.h"
#include "common/program_folder.h"
#include "receiver/core/client_networks.h"
#include "receiver/core/exchange.h"
#include "receiver/core/folder.h"
#include "receiver/core/reply_frame.h"
#include "receiver/core/socket_io.h"
#include "receiver/core/temp_files.h"

namespace receiver {

namespace {

constexpr const char* kMsgNoAddress = "初始化出错，请先设置绑定IP地址！";
constexpr const char* kMsgBadAddress = "初始化出错，绑定IP地址非法！";
constexpr const char* kMsgNoSocket = "初始化出错，无法创建SOCK！";
constexpr const char* kMsgNoBind = "初始化出错,无法绑定!";
constexpr const char* kMsgNoListen = "初始化出错,无法监听!";
constexpr const char* kMsgNoResources = "系统资源不足，无法创建全局资源！";
constexpr const char* kMsgBadNetworks = "初始化出错，允许连接的网络设置有误：";

std::string TwoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// Fills in and clamps what the settings' rules leave open.
ServiceOptions Normalised(ServiceOptions o) {
  if (o.server_ip.empty()) o.server_ip = "127.0.0.1";
  if (o.program_folder.empty()) o.program_folder = common::ProgramFolder();
  o.program_folder = common::WithTrailingSeparator(o.program_folder);
  if (o.file_path.empty()) o.file_path = o.program_folder + "UpFiles/";
  o.max_connect_count = std::clamp(o.max_connect_count, 1, 50);
  if (o.max_connections_per_address <= 0) {
    o.max_connections_per_address = std::max(1, o.max_connect_count - 1);
  }
  o.max_send_file_size = std::max(o.max_send_file_size, 1);
  if (o.max_time_out < 0) o.max_time_out = 60;
  return o;
}

// Leftovers of a run that ended in the middle of an upload (killed, power cut): the
// extraction's temporaries in the root folder and whatever the work folders still hold.
// Called while nothing is being received.
void RemoveLeftovers(const ServiceOptions& o) {
  RemoveLeftoverTemporaries(o.file_path, [](const std::string& path) {
    common::WriteLevyhallLog("removed leftover temporary file " + path);
  });
  for (int i = 0; i < kSlotTableSize; ++i) {
    ClearFolder(o.program_folder + "tmprec/tmprec" + std::to_string(i) + "/", false);
  }
}

}  // namespace

// One connection's worker: its socket, its thread and the flags by which it is ended from
// outside.
struct TServerThread {
  int slot = -1;
  int socket = -1;
  std::string peer_address;
  int peer_port = 0;
  std::string work_folder;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> finished{false};
  // Serialises the worker's log-view lines against its end from outside, so "关闭连接"
  // is always the last line of a connection.
  common::Mutex output_mutex;
  // Started by the listener before the worker is listed for reaping; joined by the reaper.
  std::thread thread;

 private:
  friend class ReceiverService::Impl;
  // Both guarded by the service's mutex_, reached only through Impl's accessors that
  // require it (the analysis cannot name another object's mutex on a field).
  bool released_ = false;
  // Set when the worker closes its own socket: from then on nobody else touches the
  // descriptor, whose number the system may hand out again.
  bool closing_ = false;
};

struct Slot {
  int socket = -1;
  std::shared_ptr<TServerThread> worker;       // the worker serving the slot
  std::shared_ptr<TServerThread> last_worker;  // kept until its exchange has ended
  std::atomic<int32_t> watch{0};
  std::string work_dir;
  std::string peer_address;
  int peer_port = 0;
};

class ReceiverService::Impl {
 public:
  ~Impl() { ForceStop(); }

  void SetObserver(ServiceObserver* observer) EXCLUDES(mutex_) {
    common::MutexLock lock(mutex_);
    observer_ = observer;
  }

  StartResult Start(const ServiceOptions& requested) EXCLUDES(control_mutex_, mutex_);
  StopResult Stop() EXCLUDES(control_mutex_, mutex_);
  void ForceStop() EXCLUDES(control_mutex_, mutex_) {
    common::MutexLock control(control_mutex_);
    ForceStopUnlocked();
  }

  bool IsListening() const EXCLUDES(mutex_) {
    common::MutexLock lock(mutex_);
    return listening_;
  }
  int ActiveCount() const EXCLUDES(count_mutex_) {
    common::MutexLock lock(count_mutex_);
    return active_count_;
  }
  int ListeningPort() const EXCLUDES(mutex_) {
    common::MutexLock lock(mutex_);
    if (!listening_) return 0;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(listen_socket_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
  }
  ServiceOptions Options() const EXCLUDES(mutex_) {
    common::MutexLock lock(mutex_);
    return options_;
  }
  SlotTable Slots() const EXCLUDES(mutex_);

 private:
  void ForceStopUnlocked() REQUIRES(control_mutex_) EXCLUDES(mutex_);
  void ResetSlots() REQUIRES(mutex_);
  // The slot given to the connection; -1 when every slot is taken, -2 when its address holds
  // its share of them.
  int AllocateSlot(int socket, const std::string& peer_address, int peer_port) REQUIRES(mutex_);
  void RunAcceptThread(int listen_socket, const ClientNetworks& allowed) EXCLUDES(mutex_);
  void WatchdogLoop() EXCLUDES(watchdog_mutex_, mutex_);
  void Tick() EXCLUDES(mutex_);
  void StartWorker(int slot, int socket) EXCLUDES(mutex_);
  void RunWorker(const std::shared_ptr<TServerThread>& w) EXCLUDES(mutex_);
  // Frees the worker's slot once: slot free, count down, "关闭连接", refresh.
  void ReleaseSlot(const std::shared_ptr<TServerThread>& w) EXCLUDES(mutex_);
  // Ends a worker at once: no further frame or line, its blocked call fails, slot freed.
  void EndWorker(const std::shared_ptr<TServerThread>& w) EXCLUDES(mutex_);
  void AppendLine(int slot, const std::string& line) EXCLUDES(mutex_);
  void NotifyStatus() EXCLUDES(mutex_, count_mutex_);
  void ReapFinished(bool all) EXCLUDES(mutex_);

  // The worker flags that mutex_ guards.
  bool& Released(TServerThread& w) REQUIRES(mutex_) { return w.released_; }
  bool& Closing(TServerThread& w) REQUIRES(mutex_) { return w.closing_; }

  // Lock order: control_mutex_, then mutex_, then count_mutex_ or watchdog_mutex_; a
  // worker's output_mutex before mutex_. Observer callbacks run with no lock of the
  // service held, except a worker's output_mutex around its own slot's lines.
  mutable common::Mutex mutex_;
  ServiceObserver* observer_ GUARDED_BY(mutex_) = nullptr;
  ServiceOptions options_ GUARDED_BY(mutex_);
  bool listening_ GUARDED_BY(mutex_) = false;
  int listen_socket_ GUARDED_BY(mutex_) = -1;
  std::array<Slot, kSlotTableSize> slots_ GUARDED_BY(mutex_);
  std::list<std::shared_ptr<TServerThread>> workers_ GUARDED_BY(mutex_);
  std::atomic<bool> stop_flag_{false};
  // Refusals and accept failures, one log line per episode.
  common::EpisodeLog episodes_{[](std::string_view line) { common::WriteLevyhallLog(line); }};

  common::Mutex control_mutex_;  // one Start/Stop at a time
  // TAcceptThread: accepts, greets, hands connections to workers.
  std::thread listener_ GUARDED_BY(control_mutex_);
  std::thread watchdog_ GUARDED_BY(control_mutex_);

  common::Mutex watchdog_mutex_;
  std::condition_variable watchdog_cv_;
  bool watchdog_stop_ GUARDED_BY(watchdog_mutex_) = false;

  mutable common::Mutex count_mutex_;
  int active_count_ GUARDED_BY(count_mutex_) = 0;
};

void ReceiverService::Impl::ResetSlots() {
  for (int i = 0; i < options_.max_connect_count; ++i) {
    slots_[i].socket = -1;
    slots_[i].worker.reset();
    slots_[i].watch.store(0);
  }
}

StartResult ReceiverService::Impl::Start(const ServiceOptions& requested) {
  common::MutexLock control(control_mutex_);
  {
    common::MutexLock lock(mutex_);
    if (listening_) return {false, "already listening"};
  }
  ReapFinished(true);
  const ServiceOptions options = Normalised(requested);
  if (options.server_ip.empty()) return {false, kMsgNoAddress};

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(options.listen_port));
  addr.sin_addr.s_addr = ::inet_addr(options.server_ip.c_str());
  if (addr.sin_addr.s_addr == INADDR_NONE) return {false, kMsgBadAddress};
  std::string bad_network;
  std::optional<ClientNetworks> allowed =
      ClientNetworks::Parse(options.allowed_networks, &bad_network);
  if (!allowed) return {false, kMsgBadNetworks + bad_network};

  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return {false, kMsgNoSocket};
  const int yes = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  const std::string where = options.server_ip + ":" + std::to_string(options.listen_port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const std::string reason = where + ": " + std::strerror(errno);
    ::close(s);
    return {false, kMsgNoBind, reason};
  }
  if (::listen(s, 5) != 0) {
    const std::string reason = where + ": " + std::strerror(errno);
    ::close(s);
    return {false, kMsgNoListen, reason};
  }

  RemoveLeftovers(options);

  try {
    common::MutexLock lock(mutex_);
    options_ = options;
    ResetSlots();
    listen_socket_ = s;
    listening_ = true;
    stop_flag_.store(false);
    {
      common::MutexLock wl(watchdog_mutex_);
      watchdog_stop_ = false;
    }
    listener_ = std::thread([this, s, allowed = *allowed] { RunAcceptThread(s, allowed); });
    watchdog_ = std::thread([this] { WatchdogLoop(); });
  } catch (const std::system_error&) {
    ForceStopUnlocked();
    return {false, kMsgNoResources};
  }
  {
    common::MutexLock lock(count_mutex_);
    active_count_ = 0;
  }
  NotifyStatus();
  return {true, {}};
}

StopResult ReceiverService::Impl::Stop() {
  {
    common::MutexLock lock(mutex_);
    if (!listening_) return StopResult::kNotListening;
  }
  if (ActiveCount() > 0) return StopResult::kConnectionsActive;
  ForceStop();
  return StopResult::kStopped;
}

void ReceiverService::Impl::ForceStopUnlocked() {
  int listen_socket = -1;
  {
    common::MutexLock lock(mutex_);
    if (!listening_) {
      listen_socket = -1;
    } else {
      stop_flag_.store(true);
      listen_socket = listen_socket_;
      ::shutdown(listen_socket, SHUT_RDWR);  // wakes the pending accept
    }
  }
  if (listener_.joinable()) listener_.join();
  {
    common::MutexLock wl(watchdog_mutex_);
    watchdog_stop_ = true;
  }
  watchdog_cv_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();

  // End every connection still being served.
  std::vector<std::shared_ptr<TServerThread>> busy;
  {
    common::MutexLock lock(mutex_);
    for (int i = 0; i < kSlotTableSize; ++i) {
      if (slots_[i].socket != -1 && slots_[i].worker) busy.push_back(slots_[i].worker);
    }
  }
  for (const auto& w : busy) EndWorker(w);
  ReapFinished(true);

  bool was_listening = false;
  {
    common::MutexLock lock(mutex_);
    was_listening = listening_;
    if (listen_socket >= 0) ::close(listen_socket);
    listen_socket_ = -1;
    listening_ = false;
    ResetSlots();
  }
  if (was_listening) NotifyStatus();
}

SlotTable ReceiverService::Impl::Slots() const {
  SlotTable table;
  common::MutexLock lock(mutex_);
  for (int i = 0; i < kSlotTableSize; ++i) {
    const Slot& s = slots_[i];
    TThreadStatus& t = table[i];
    t.in_use = s.socket != -1;
    t.work_dir = s.work_dir;
    t.watch_count = s.watch.load();
    if (t.in_use) {
      t.peer_address = s.peer_address;
      t.peer_port = s.peer_port;
    }
  }
  return table;
}

int ReceiverService::Impl::AllocateSlot(int socket, const std::string& peer_address,
                                        int peer_port) {
  int held = 0;
  for (int i = 0; i < options_.max_connect_count; ++i) {
    if (slots_[i].socket != -1 && slots_[i].peer_address == peer_address) ++held;
  }
  if (held >= options_.max_connections_per_address) return -2;
  for (int i = 0; i < options_.max_connect_count; ++i) {
    Slot& s = slots_[i];
    if (s.socket != -1) continue;
    // A worker ended from outside may still be leaving its work folder.
    if (s.last_worker && !s.last_worker->finished.load()) continue;
    s.socket = socket;
    s.peer_address = peer_address;
    s.peer_port = peer_port;
    s.watch.store(0);
    s.work_dir = "tmprec/tmprec" + std::to_string(i) + "/";
    std::error_code ec;
    std::filesystem::create_directories(options_.program_folder + s.work_dir, ec);
    return i;
  }
  return -1;
}

void ReceiverService::Impl::RunAcceptThread(int listen_socket, const ClientNetworks& allowed) {
  // Refusals of clients from other networks are logged at most once a minute, with the
  // number refused since the last line, so a flood cannot fill the disk with log lines.
  std::chrono::steady_clock::time_point refusal_logged{};
  int refused_unlogged = 0;
  while (!stop_flag_.load()) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int s = ::accept4(listen_socket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (s < 0) {
      if (stop_flag_.load()) break;
      // Out of descriptors or memory: do not spin.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        episodes_.Note(std::string("accept failed: ") + std::strerror(errno) +
                       "; pausing 10 ms each time");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      continue;
    }
    // A reply frame goes out as two sends (header, then text): without this the text
    // waits for the client's delayed acknowledgement of the header, up to 40 ms a frame.
    const int no_delay = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    if (!allowed.Allows(ntohl(peer.sin_addr.s_addr))) {
      ::close(s);
      ++refused_unlogged;
      const auto now = std::chrono::steady_clock::now();
      if (refusal_logged == std::chrono::steady_clock::time_point{} ||
          now - refusal_logged >= std::chrono::minutes(1)) {
        common::WriteLevyhallLog("refused " + std::to_string(refused_unlogged) +
                                 " connection(s) from networks not allowed, the last from " + text);
        refusal_logged = now;
        refused_unlogged = 0;
      }
      continue;
    }
    int slot = -1;
    {
      common::MutexLock lock(mutex_);
      slot = stop_flag_.load() ? -1 : AllocateSlot(s, text, ntohs(peer.sin_port));
    }
    const std::string date = common::FormatDate8(common::CurrentClock().Now());
    if (slot < 0) {
      episodes_.Note(slot == -2 ? "refused connections: the address holds its share of the slots"
                                : "refused connections: every slot is taken",
                     text);
      SendAll(s, BuildReplyHeader(kCodeBusy, date, 0));
      ::close(s);
      continue;
    }
    SendAll(s, BuildReplyHeader(kCodeGreeting, date, 0));
    StartWorker(slot, s);
  }
}

void ReceiverService::Impl::StartWorker(int slot, int socket) {
  auto w = std::make_shared<TServerThread>();
  w->slot = slot;
  w->socket = socket;
  {
    common::MutexLock lock(mutex_);
    w->peer_address = slots_[slot].peer_address;
    w->peer_port = slots_[slot].peer_port;
    w->work_folder = options_.program_folder + slots_[slot].work_dir;
    slots_[slot].worker = w;
    slots_[slot].last_worker = w;
  }
  {
    common::MutexLock lock(count_mutex_);
    ++active_count_;
  }
  NotifyStatus();
  const common::LocalTime now = common::CurrentClock().Now();
  AppendLine(slot, "\r\n\r\n★" + w->peer_address + ":" + std::to_string(w->peer_port) + "于" +
                       TwoDigits(now.hour) + ":" + TwoDigits(now.minute) + ":" +
                       TwoDigits(now.second) + "开始连接...");
  try {
    w->thread = std::thread([this, w] { RunWorker(w); });
  } catch (const std::system_error&) {
    ReleaseSlot(w);
    ::close(socket);
    w->finished.store(true);
    return;
  }
  // Listed for reaping only now: the reaper joins `thread`, which is set by then.
  common::MutexLock lock(mutex_);
  workers_.push_back(w);
}

void ReceiverService::Impl::RunWorker(const std::shared_ptr<TServerThread>& w) {
  ExchangeContext ctx;
  ctx.socket = w->socket;
  ctx.work_folder = w->work_folder;
  ServiceOptions options;
  {
    common::MutexLock lock(mutex_);
    options = options_;
    ctx.watch = &slots_[w->slot].watch;  // the slot table itself never moves
  }
  ctx.options = &options;
  ctx.cancelled = &w->cancelled;
  ctx.append_log = [this, w](const std::string& line) {
    common::MutexLock out(w->output_mutex);
    if (!w->cancelled.load()) AppendLine(w->slot, line);
  };
  ctx.clear_log = [this, w] {
    common::MutexLock out(w->output_mutex);
    if (w->cancelled.load()) return;
    ServiceObserver* observer = nullptr;
    {
      common::MutexLock lock(mutex_);
      observer = observer_;
    }
    if (observer) observer->OnSlotLogClear(w->slot);
  };
  try {
    RunExchange(ctx);
  } catch (const std::exception& e) {
    // Left for the end of the connection without a further reply.
    if (!w->cancelled.load())
      common::WriteLevyhallLog(std::string("TServerThread Error ") + e.what());
  } catch (...) {
  }
  bool ended_from_outside = false;
  {
    common::MutexLock lock(mutex_);
    ended_from_outside = Released(*w);
    Closing(*w) = true;
    // The exchange has left its work folder: the slot need not wait for this thread's end.
    Slot& s = slots_[w->slot];
    if (s.last_worker == w) s.last_worker.reset();
  }
  if (!ended_from_outside) {
    // The slot is free (and the connection's end logged) before the submitter sees the
    // close, so one that reconnects at once is not turned away as busy.
    ReleaseSlot(w);
    if (::close(w->socket) != 0) {
      AppendLine(w->slot, "[" + std::to_string(w->slot) + "]" + w->peer_address + "关闭出错！");
    }
  } else {
    ::close(w->socket);
  }
  w->finished.store(true);
}

void ReceiverService::Impl::ReleaseSlot(const std::shared_ptr<TServerThread>& w) {
  int max_connect = 0;
  {
    common::MutexLock lock(mutex_);
    if (Released(*w)) return;
    Released(*w) = true;
    Slot& s = slots_[w->slot];
    if (s.worker == w) {
      s.socket = -1;
      s.watch.store(0);
      s.worker.reset();
    }
    max_connect = options_.max_connect_count;
  }
  try {
    common::MutexLock lock(count_mutex_);
    --active_count_;
  } catch (const std::exception& e) {
    common::WriteLevyhallLog(std::string("DecThreadCount Error ") + e.what() + " " +
                             common::FormatTime6(common::CurrentClock().Now()));
  }
  AppendLine(w->slot, "关闭连接");
  (void)max_connect;
  NotifyStatus();
}

void ReceiverService::Impl::EndWorker(const std::shared_ptr<TServerThread>& w) {
  {
    common::MutexLock out(w->output_mutex);
    w->cancelled.store(true);
  }
  {
    common::MutexLock lock(mutex_);
    if (!Closing(*w)) ::shutdown(w->socket, SHUT_RDWR);
  }
  ReleaseSlot(w);
}

void ReceiverService::Impl::AppendLine(int slot, const std::string& line) {
  ServiceObserver* observer = nullptr;
  {
    common::MutexLock lock(mutex_);
    observer = observer_;
  }
  if (!observer) return;
  std::string text = line;
  while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
    text.resize(text.size() - 2);
  observer->OnSlotLogLine(slot, text);
}

void ReceiverService::Impl::NotifyStatus() {
  ServiceObserver* observer = nullptr;
  int max_connect = 0;
  {
    common::MutexLock lock(mutex_);
    observer = observer_;
    max_connect = options_.max_connect_count;
  }
  if (observer) observer->OnStatusChanged(ActiveCount(), max_connect);
}

void ReceiverService::Impl::WatchdogLoop() {
  for (;;) {
    {
      common::MutexLock lock(watchdog_mutex_);
      const bool stop =
          watchdog_mutex_.AwaitFor(watchdog_cv_, std::chrono::seconds(1),
                                   [this]() REQUIRES(watchdog_mutex_) { return watchdog_stop_; });
      if (stop) return;
    }
    Tick();
    ReapFinished(false);
    episodes_.Flush();
  }
}

void ReceiverService::Impl::Tick() {
  std::vector<std::shared_ptr<TServerThread>> expired;
  {
    common::MutexLock lock(mutex_);
    for (int i = 0; i < options_.max_connect_count; ++i) {
      Slot& s = slots_[i];
      if (s.socket == -1) continue;
      const int32_t ticks = TickWatchMark(s.watch);
      if (ticks > options_.max_time_out && s.worker) {
        expired.push_back(s.worker);
      }
    }
  }
  for (const auto& w : expired) EndWorker(w);
}

void ReceiverService::Impl::ReapFinished(bool all) {
  std::vector<std::shared_ptr<TServerThread>> done;
  {
    common::MutexLock lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (all || (*it)->finished.load()) {
        done.push_back(*it);
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& w : done) {
    if (w->thread.joinable()) w->thread.join();
  }
}

ReceiverService::ReceiverService() : impl_(std::make_unique<Impl>()) {}
ReceiverService::~ReceiverService() = default;
void ReceiverService::SetObserver(ServiceObserver* observer) {
  impl_->SetObserver(observer);
}
StartResult ReceiverService::Start(const ServiceOptions& options) {
  return impl_->Start(options);
}
StopResult ReceiverService::Stop() {
  return impl_->Stop();
}
void ReceiverService::ForceStop() {
  impl_->ForceStop();
}
bool ReceiverService::IsListening() const {
  return impl_->IsListening();
}
int ReceiverService::ActiveCount() const {
  return impl_->ActiveCount();
}
int ReceiverService::ListeningPort() const {
  return impl_->ListeningPort();
}
ServiceOptions ReceiverService::Options() const {
  return impl_->Options();
}
SlotTable ReceiverService::Slots() const {
  return impl_->Slots();
}

}  // namespace receiver
