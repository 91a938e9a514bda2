// Receiving an archive body straight to disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace receiver {

// Block size of the body transfer: memory use does not depend on the upload size.
inline constexpr int64_t kBodyBlockSize = 4096;

// Receives exactly `length` bytes from `socket` into a new file at `path` (replacing one of
// that name), in receives of at most kBodyBlockSize bytes, appended to the file as they
// arrive through a staging buffer of sixteen blocks (memory use is fixed). A length of 0 or less
// succeeds at once without creating a file. Fails when a receive reports an error or the peer
// closes early, or when the file cannot be written (then "ReadStream Error " + the reason goes to
// the service log). The file is closed on every path; on failure it stays for the work-folder
// clean-up. Surplus bytes beyond `length` are not read.
bool ReceiveBody(int socket, const std::string& path, int64_t length,
                 const std::atomic<bool>* cancelled = nullptr);

}  // namespace receiver
