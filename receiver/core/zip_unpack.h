// The two unpacking steps of a received ZIP archive.
//
// UnZipFile is the test-unpack: it unpacks every entry into a scratch folder and answers
// whether all of them unpacked. It refuses an archive (false) that does not open, whose
// entry fails to decompress or check, that holds an entry whose name is absolute, names a
// drive or climbs with "..", that holds a symbolic link, or whose unpacked total exceeds
// the bound. Encrypted entries are opened with the given key.
//
// ExtractArchive is the extraction into the destination folder with these options: every
// entry; existing files replaced without a question, read-only ones too; folder paths
// stored in the archive dropped, so every entry lands directly in the destination under
// its base name (a later entry of the same name replaces an earlier one); stored
// attributes kept (the permission bits of entries made on Unix, without set-id bits; the
// read-only attribute of entries made elsewhere). No password.
//
// All or nothing: every entry is first written to a temporary file of the service's own
// short pattern (receiver/core/temp_files.h) in the temporary folder, and only when all
// have been written are they renamed over their targets (a link already standing there is
// replaced, never followed). On any failure (an entry that does not unpack, a full disk)
// every temporary is removed, no target has changed, and UnpackError is thrown. The
// temporary folder must lie on the destination's file system (the root folder does).
//
// UnZipFile writes the same way, with its temporaries in its scratch folder.
//
// Both stop between blocks when `cancelled` is raised (UnZipFile then answers false,
// ExtractArchive throws).
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace receiver {

class UnpackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct UnpackLimits {
  int64_t max_total_bytes = 0;  // bound of the unpacked total; 0 or less: none
  const std::atomic<bool>* cancelled = nullptr;
};

// What an archive entry name becomes. `base_name` is the UTF-8 name the entry is written
// under (names that are not UTF-8 are read as GBK).
enum class EntryKind { kFile, kFolder, kUnsafe };
EntryKind ClassifyEntryName(std::string_view raw_name, std::string& base_name);

// The test-unpack. `reason` (optional) receives why it answered false.
bool UnZipFile(const std::string& archive, const std::string& dest_folder, const std::string& key,
               const UnpackLimits& limits, std::string* reason = nullptr);

// The extraction; returns the number of entries written. `temp_folder` empty: the
// destination folder.
int ExtractArchive(const std::string& archive, const std::string& dest_folder,
                   const UnpackLimits& limits, const std::string& temp_folder = {});

}  // namespace receiver
