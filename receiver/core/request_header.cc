/*
 * Splits the fixed-layout request header into code, client date, submitter and length text, and
 * turns the submitter name into an archive name and a relative sub-folder.
 */
#include "receiver/core/request_header.h"

#include "common/gbk.h"
#include "common/text_util.h"

namespace receiver {

RequestHeader ParseRequestHeader(std::string_view bytes) {
  RequestHeader h;
  h.raw = std::string(bytes);
  // Fixed offsets: code in bytes 0 to 3, date in 4 to 11, then a 52-byte area with the submitter
  // and length.
  h.request_code = std::string(bytes.substr(0, 4));
  h.client_date = std::string(bytes.substr(4, 8));
  // The area is trimmed first, so the 15-byte submitter starts at its first non-blank character,
  // not at byte 12.
  const std::string_view area = common::TrimView(bytes.substr(12, 52));
  h.raw_submitter = std::string(area.substr(0, 15));
  if (area.size() > 15) h.length_text = common::Trim(area.substr(15, 37));
  std::string_view name = common::TrimView(h.raw_submitter);
  const size_t nul = name.find('\0');
  // Everything from the first NUL on is dropped, so zero padding never reaches the file name.
  if (nul != std::string_view::npos) name = name.substr(0, nul);
  h.submitter_name = name.empty() ? std::string(kNoSubmitterName) : std::string(name);
  return h;
}

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == ':' || c == '/';
}

}  // namespace

UploadTarget DeriveUploadTarget(std::string_view submitter_name) {
  UploadTarget t;
  const std::string name = common::GbkToUtf8(submitter_name);
  size_t split = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    // split ends just past the last separator: "a\b/c.txt" gives folder "a\b/" and file "c.txt".
    if (IsSeparator(name[i])) split = i + 1;
  }
  t.folder_part = name.substr(0, split);
  std::string file = name.substr(split);
  const size_t dot = file.rfind('.');
  // Only the last extension goes, so "c.tar.gz" yields "c.tar.zip".
  if (dot != std::string::npos) file.erase(dot);
  t.archive_name = file + ".zip";

  // The folder part as a relative path; refuse anything that climbs out.
  if (t.folder_part.empty()) return t;
  if (t.folder_part.find(':') != std::string::npos || t.folder_part[0] == '\\' ||
      t.folder_part[0] == '/') {
    t.safe = false;
    return t;
  }
  std::string component;
  auto flush = [&] {
    // ".." anywhere marks the target as leaving the root; empty and "." components are skipped, so
    // "a//./b/" becomes "a/b/".
    if (component == "..") t.safe = false;
    if (!component.empty() && component != ".") t.sub_folder += component + "/";
    component.clear();
  };
  for (char c : t.folder_part) {
    if (c == '\\' || c == '/') {
      flush();
    } else {
      component += c;
    }
  }
  flush();
  return t;
}

}  // namespace receiver
