// The 64-byte request header of the upload exchange, client to server, and what the
// service derives from it.
//
//   [0,4)   request code, taken as it stands ("1001" asks for a file upload)
//   [4,12)  client date "yyyymmdd", taken as it stands
//   [12,64) the submitter area: trimmed as a whole (bytes <= 0x20 at both ends); its first
//           15 bytes are the raw submitter code, the rest, trimmed again, the length text.
// The submitter name is the raw submitter code trimmed, cut at its first NUL, and
// "JDLSNOUSER" when that leaves nothing. A submitter code that starts with blanks thus
// shifts the length text to the left; a blank submitter field leaves an empty length text.
#pragma once

#include <string>
#include <string_view>

namespace receiver {

inline constexpr size_t kRequestHeaderSize = 64;
inline constexpr const char* kNoSubmitterName = "JDLSNOUSER";

struct RequestHeader {
  std::string raw;             // the 64 bytes as received
  std::string request_code;    // 4 bytes
  std::string client_date;     // 8 bytes
  std::string raw_submitter;   // at most 15 bytes (GBK as sent)
  std::string length_text;     // at most 37 bytes
  std::string submitter_name;  // never empty
};

// `bytes` must hold exactly kRequestHeaderSize bytes.
RequestHeader ParseRequestHeader(std::string_view bytes);

// Where an upload goes, derived from the submitter name read as a Windows path: the folder
// part is everything up to and including the last "\", ":" (or "/"), the file-name part
// the rest.
struct UploadTarget {
  // File-name part without extension, plus ".zip": the archive file in the work folder.
  // Never contains a path separator.
  std::string archive_name;
  // The folder part as sent (UTF-8), e.g. "dir\sub\"; empty for a plain name.
  std::string folder_part;
  // The folder part as a relative path below the root folder, with "/" separators and a
  // trailing "/" (empty when the folder part is empty). Meaningful only when safe.
  std::string sub_folder;
  // False when the folder part would leave the root folder: a ".." component, an absolute
  // path or a drive (any ":").
  bool safe = true;
};

// `submitter_name` is in GBK as received; the result is UTF-8.
UploadTarget DeriveUploadTarget(std::string_view submitter_name);

}  // namespace receiver
