/*
 * Keeps one running instance per user folder. Acquire takes an exclusive non-blocking flock on the
 * lock file and, while holding it, listens on a local socket. A later instance fails the flock and
 * calls WakeRunning, whose connection makes the first instance emit wakeRequested. The lock lasts
 * as long as lock_fd_ stays open, which is until the destructor.
 */
#include "receiver/gui/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstdlib>

namespace receiver {

std::string SingleInstance::DefaultFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A non-empty XDG_RUNTIME_DIR is used as it is. The mkdir result is not checked here because
  // Acquire checks the folder.
  if (runtime && *runtime) return runtime;
  std::string folder = "/tmp/dockrecv-" + std::to_string(::getuid());
  ::mkdir(folder.c_str(), 0700);
  return folder;
}

SingleInstance::SingleInstance(std::string folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool SingleInstance::Acquire() {
  struct stat st {};
  // lstat does not follow links, so a link, or a folder owned by another user, fails the check.
  if (::lstat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return true;  // no safe place for the lock: run without the single-instance guard
  }
  int fd = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    // Only a lock held elsewhere gives false; other flock errors let this start run unguarded.
    return errno != EWOULDBLOCK;
  }
  lock_fd_ = fd;
  // Holding the lock, any socket file left by an instance that died is stale.
  QLocalServer::removeServer(QString::fromStdString(SocketPath()));
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, [this] {
    // Each pending connection counts as one wake-up; nothing sent over it is read.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      socket->disconnectFromServer();
      socket->deleteLater();
      emit wakeRequested();
    }
  });
  server_->listen(QString::fromStdString(SocketPath()));
  return true;
}

bool SingleInstance::WakeRunning() {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(SocketPath()));
  // Gives up after 2 seconds when no instance is listening.
  if (!socket.waitForConnected(2000)) return false;
  socket.write("show\n");
  socket.waitForBytesWritten(1000);
  socket.disconnectFromServer();
  return true;
}

}  // namespace receiver
