// The file receiving service's core: the listener, the slot table, one worker per
// connection and the one-second watchdog, driven by the main window or by the headless
// program. Toolkit-free; all texts are UTF-8.
//
// Life of a service object:
//   ReceiverService service;            // stopped
//   service.SetObserver(&observer);     // before the first Start
//   StartResult r = service.Start(options);
//   if (!r.ok) show r.message;          // nothing is listening, nothing runs
//   ...
//   if (service.Stop() == StopResult::kConnectionsActive) {
//     ask "当前还有连接,强行停止?"; on Yes: service.ForceStop();
//   }
//
// Start binds and listens synchronously and returns the start-up failure texts of the
// listener instead of showing them:
//   "初始化出错，请先设置绑定IP地址！"  (never in practice: an empty address becomes 127.0.0.1)
//   "系统资源不足，无法创建全局资源！"
//   "初始化出错，绑定IP地址非法！"
//   "初始化出错，无法创建SOCK！"
//   "初始化出错,无法绑定!"
//   "初始化出错,无法监听!"
//   "初始化出错，允许连接的网络设置有误：" + the entry   (allowed_networks does not parse)
// Before it listens, Start removes what a run ended in the middle of an upload left behind:
// the extraction's temporary files in the root folder (only names of the service's own
// pattern, see temp_files.h; each is logged) and the contents of the work folders.
// On success the listener thread and the watchdog thread run until Stop/ForceStop or the
// destructor (which force-stops). Starting while listening is refused (ok false, message
// "already listening") and changes nothing.
//
// Stopping ends every worker at once: its socket is shut down so its blocked call fails, it
// sends nothing more and appends no further log line, its slot is freed ("关闭连接" is the
// slot's last line) and its work folder is emptied. Stop and ForceStop join every thread
// before they return (a worker busy extracting an archive stops between blocks).
//
// Observer callbacks are made from the service's own threads (listener, workers, watchdog)
// and also from the thread that calls Stop/ForceStop. A GUI must marshal them to its own
// thread by posting (e.g. a queued signal or QMetaObject::invokeMethod with
// Qt::QueuedConnection), never by a call that waits for the GUI thread: Stop/ForceStop,
// called on the GUI thread, join workers that may be inside a callback. A callback must not
// call back into the service. Callbacks for one slot arrive in order.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace receiver {

// Number of records in the slot table; the first max_connect_count take part.
inline constexpr int kSlotTableSize = 51;

// Built-in default of the twelve-digit constant appended to every archive key.
inline constexpr const char* kDefaultArchiveKeyConstant = "730215604981";

// Everything the core needs of the service settings, already with their rules applied
// by whoever loads them (ranges below are clamped again by Start).
struct ServiceOptions {
  std::string server_ip;                  // empty: "127.0.0.1"
  int listen_port = 1225;                 // 0 picks a free port (tests); see ListeningPort()
  int max_connect_count = 3;              // 1..50
  int max_send_file_size = 35;            // upload limit in megabytes of 1048576 bytes, at least 1
  std::string file_path;                  // root folder; empty: program folder + "UpFiles/"
  int max_time_out = 60;                  // watchdog limit in one-second ticks; negative: 60
  bool autoclear = false;                 // empty a slot's log view at the start of each connection
  bool stoprecv = false;                  // enables the daily stop time
  std::string recvstoptime = "17:00:00";  // "hh:mm:ss"
  // Twelve decimal digits appended to every archive key.
  std::string archive_key_constant = kDefaultArchiveKeyConstant;
  // Upper bound of the unpacked size of one archive, in megabytes; an archive that would
  // unpack to more is refused like an archive that does not unpack. 0 or less: no bound.
  int max_unpacked_size = 2048;
  // Client networks allowed to connect, in CIDR form ("192.168.1.0/24, 10.8.0.7"; see
  // client_networks.h); empty: every client. A client from elsewhere is closed at once,
  // before the greeting, and takes no slot.
  std::string allowed_networks;
  // Slots one client address may hold at once; a client beyond it gets the busy reply while
  // other addresses are still served. 0 or less: all slots but one (at least one), so that a
  // single address can never hold every slot.
  int max_connections_per_address = 0;
  // Folder that holds "tmprec/"; empty: common::ProgramFolder().
  std::string program_folder;
};

struct StartResult {
  bool ok = false;
  std::string message;  // one of the start-up failure texts above when !ok
  // What the system said, with the address and port ("0.0.0.0:1225: Address already in use")
  // when binding or listening failed; empty otherwise.
  std::string reason;
};

enum class StopResult {
  kStopped,            // was listening with no connection; now stopped
  kNotListening,       // nothing to do
  kConnectionsActive,  // connections are being served; nothing changed (ask, then ForceStop)
};

// One record of the slot table as seen at a moment.
struct TThreadStatus {
  bool in_use = false;       // a connection holds the slot
  std::string peer_address;  // dotted IPv4 text of the client; empty when free
  int peer_port = 0;
  std::string work_dir;     // "tmprec/tmprec" + index + "/", relative to the program folder,
                            // as last set (kept when the slot is freed)
  int32_t watch_count = 0;  // 0: no watched call; n > 0: ticks of the current watched call
};

using SlotTable = std::array<TThreadStatus, kSlotTableSize>;

class ServiceObserver {
 public:
  virtual ~ServiceObserver() = default;
  // A line for the log view of `slot`, trailing CR LF pairs already removed (the first
  // line of a connection starts with two CR LF pairs and "★").
  virtual void OnSlotLogLine(int slot, const std::string& line) = 0;
  // The log view of `slot` is to be emptied (autoclear).
  virtual void OnSlotLogClear(int slot) = 0;
  // Listening started or ended, or a connection began or ended: redraw the status.
  virtual void OnStatusChanged(int active_count, int max_connect_count) = 0;
};

class ReceiverService {
 public:
  ReceiverService();
  ~ReceiverService();  // ForceStop
  ReceiverService(const ReceiverService&) = delete;
  ReceiverService& operator=(const ReceiverService&) = delete;

  // The observer must outlive the service or be replaced before it dies; nullptr: none.
  // Set it while stopped.
  void SetObserver(ServiceObserver* observer);

  StartResult Start(const ServiceOptions& options);
  StopResult Stop();
  void ForceStop();

  bool IsListening() const;
  int ActiveCount() const;
  // The port actually bound (useful when ListenPort 0 was asked); 0 when not listening.
  int ListeningPort() const;
  // The options in force since the last Start, with an empty address and root folder
  // filled in (store these with the next save of the settings).
  ServiceOptions Options() const;
  SlotTable Slots() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace receiver
