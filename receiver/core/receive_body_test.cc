#include "receiver/core/receive_body.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "common/test_support.h"

namespace receiver {
namespace {

namespace fs = std::filesystem;
using common::testing::ReadFile;
using common::testing::TempDir;

// A connected pair: the test writes `bytes` on one end (then closes it when asked) while
// ReceiveBody reads the other.
struct Peer {
  explicit Peer(std::string bytes, bool close_after) {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    writer = std::thread([this, bytes = std::move(bytes), close_after] {
      size_t sent = 0;
      while (sent < bytes.size()) {
        const ssize_t n = ::send(fds[1], bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      if (close_after) ::shutdown(fds[1], SHUT_WR);
    });
  }
  ~Peer() {
    writer.join();
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int fds[2] = {-1, -1};
  std::thread writer;
};

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

TEST(DockrecvReceiveBody, StoresExactlyTheDeclaredBytesAndReadsNoSurplus) {
  TempDir dir;
  for (size_t length : {size_t{1}, static_cast<size_t>(kBodyBufferSize),
                        static_cast<size_t>(2 * kBodyBufferSize + 17)}) {
    const std::string body = Pattern(length);
    Peer peer(body + "SURPLUS", /*close_after=*/true);
    const std::string path = dir.file("body.zip");
    ASSERT_TRUE(ReceiveBody(peer.fds[0], path, static_cast<int64_t>(length))) << length;
    EXPECT_EQ(ReadFile(path), body) << length;
    char rest[16] = {};
    EXPECT_EQ(::recv(peer.fds[0], rest, sizeof rest, MSG_WAITALL), 7) << length;
    EXPECT_EQ(std::string(rest, 7), "SURPLUS");
  }
}

TEST(DockrecvReceiveBody, FailuresAndTheEmptyBody) {
  TempDir dir;
  {  // The peer closes halfway: fails at once, the partial file stays for the clean-up.
    Peer peer(Pattern(300000), /*close_after=*/true);
    EXPECT_FALSE(ReceiveBody(peer.fds[0], dir.file("half.zip"), 600000));
    EXPECT_EQ(fs::file_size(dir.file("half.zip")), 300000u);
  }
  {  // Nothing declared: nothing read, no file.
    Peer peer("x", /*close_after=*/true);
    EXPECT_TRUE(ReceiveBody(peer.fds[0], dir.file("empty.zip"), 0));
    EXPECT_FALSE(fs::exists(dir.file("empty.zip")));
  }
  {  // The file cannot be created.
    Peer peer("abc", /*close_after=*/true);
    EXPECT_FALSE(ReceiveBody(peer.fds[0], dir.file("missing/body.zip"), 3));
  }
  {  // Cancelled before the transfer: fails without reading.
    Peer peer("abc", /*close_after=*/true);
    const std::atomic<bool> cancelled{true};
    EXPECT_FALSE(ReceiveBody(peer.fds[0], dir.file("c.zip"), 3, &cancelled));
  }
}

}  // namespace
}  // namespace receiver
