// One running window program per user: a lock file plus a local socket in the runtime
// folder. The first start holds the lock and listens on the socket; a later start finds the
// lock taken, connects to the socket to wake the running program (which shows its window),
// and ends.
//
// Runtime folder: $XDG_RUNTIME_DIR, else /tmp/dockrecv-<uid> (created with mode 0700 and
// used only when it is a real folder owned by this user).
#pragma once

#include <QObject>
#include <string>

class QLocalServer;

namespace receiver {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  explicit SingleInstance(std::string folder = DefaultFolder(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this is the only instance; it then listens for wake-ups. False when another
  // instance holds the lock. When the lock cannot be made at all (no usable folder), this
  // start counts as the only one.
  bool Acquire();
  // Tells the running instance to show itself; false when it cannot be reached.
  bool WakeRunning();

  std::string LockPath() const { return folder_ + "/Dockserver.lock"; }
  std::string SocketPath() const { return folder_ + "/Dockserver.socket"; }

  static std::string DefaultFolder();

 signals:
  void wakeRequested();

 private:
  std::string folder_;
  int lock_fd_ = -1;
  QLocalServer* server_ = nullptr;
};

}  // namespace receiver
