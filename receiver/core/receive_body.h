// Receiving an archive body straight to disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace receiver {

// Size of the one buffer a transfer receives into and writes from: large enough that a
// receive takes whatever the socket holds and a write moves a large block, small enough
// that memory use does not depend on the upload size (50 transfers at once hold 12.5 MiB).
inline constexpr int64_t kBodyBufferSize = 256 * 1024;

// Receives exactly `length` bytes from `socket` into a new file at `path` (replacing one of
// that name). Each receive asks for no more than the bytes still missing (surplus bytes
// beyond `length` are never read) and no more than the buffer's free room; the buffer is
// written to the file whenever it is full and at the end. A length of 0 or less succeeds
// at once without creating a file. Fails when a receive reports an error or the peer closes
// early, or when the file cannot be written (then "ReadStream Error " + the reason goes to
// the service log). The file is closed on every path; on failure it stays for the
// work-folder clean-up.
bool ReceiveBody(int socket, const std::string& path, int64_t length,
                 const std::atomic<bool>* cancelled = nullptr);

}  // namespace receiver
