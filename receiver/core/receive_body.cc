/*
 * Streams a declared number of body bytes from a socket into a file through one fixed buffer,
 * writing it out when full and at the end, and logs file errors.
 */
#include "receiver/core/receive_body.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/daily_log.h"

namespace receiver {

namespace {

// Retries on EINTR; a zero-byte write counts as failure so the loop cannot spin without progress.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ReceiveBody(int socket, const std::string& path, int64_t length,
                 const std::atomic<bool>* cancelled) {
  if (length <= 0) return true;
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    common::WriteLevyhallLog("ReadStream Error " + path + ": " + std::strerror(errno));
    return false;
  }
  std::unique_ptr<char[]> buffer(new char[kBodyBufferSize]);
  size_t filled = 0;
  auto flush = [&]() -> bool {
    const bool written = WriteAll(fd, buffer.get(), filled);
    // The buffer counts as empty even after a failed write, so the final flush does not retry the
    // same bytes.
    filled = 0;
    if (!written)
      common::WriteLevyhallLog("ReadStream Error " + path + ": " + std::strerror(errno));
    return written;
  };
  int64_t remaining = length;
  bool ok = true;
  while (remaining > 0) {
    if (cancelled && cancelled->load()) {
      ok = false;
      break;
    }
    const size_t room = static_cast<size_t>(kBodyBufferSize) - filled;
    // Never asking past `remaining` keeps bytes after the body in the socket: with 7 bytes left
    // and 256 KiB of room, only 7 are requested.
    const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, room));
    const ssize_t n = ::recv(socket, buffer.get() + filled, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    filled += static_cast<size_t>(n);
    remaining -= n;
    if ((filled == static_cast<size_t>(kBodyBufferSize) || remaining == 0) && !flush()) {
      ok = false;
      break;
    }
  }
  if (filled > 0 && !flush()) ok = false;
  // A close failure is logged only when nothing failed before, so one failure writes one log line.
  if (::close(fd) != 0 && ok) {
    common::WriteLevyhallLog("ReadStream Error " + path + ": " + std::strerror(errno));
    ok = false;
  }
  return ok;
}

}  // namespace receiver
