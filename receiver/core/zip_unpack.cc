/*
 * Extracts ZIP archives with libzip in two passes. The first pass reads every entry's name, link
 * flag and declared size, so refused names or an oversized total fail before any byte is written.
 * The second pass writes each file entry to a temporary file; PendingEntries tracks these and
 * renames them into place only after the last write succeeds. Internal errors travel as Failure:
 * UnZipFile turns one into false plus a reason, and ExtractArchive into UnpackError. Entries go
 * into the destination under their base name only, so archive folders are not recreated.
 */
#include "receiver/core/zip_unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "common/gbk.h"
#include "receiver/core/temp_files.h"

namespace receiver {

namespace {

// Bytes read per zip_fread call; the unpacked-size bound is also checked once per block.
constexpr size_t kUnpackBlock = 64 * 1024;

// Checks UTF-8 by lead byte: C0 and C1 leads and leads above F4 are refused. Each continuation
// byte must match 10xxxxxx. For example, "\xC3\xA9" passes and "\xC3" alone fails.
bool IsUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    if (c < 0x80) {
      n = 0;
    } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
      n = 1;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
    } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
      n = 3;
    } else {
      return false;
    }
    // All n continuation bytes must lie inside s. With i=0, n=1 and a size of 1, 1 >= 1 refuses
    // the truncated sequence.
    if (n > 0 && i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

struct ZipCloser {
  // zip_discard closes the archive without writing anything back, which suits an archive opened
  // read-only.
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// Failure does not derive from std::exception, so the public functions catch it separately from
// other errors.
struct Failure {
  std::string reason;
};

ZipPtr OpenArchive(const std::string& archive, int flags) {
  int error = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY | flags, &error);
  if (!z) {
    zip_error_t ze;
    // zip_open only yields an error code, so it is wrapped in a zip_error_t to get its text.
    zip_error_init_with_code(&ze, error);
    Failure f{"cannot open archive " + archive + ": " + zip_error_strerror(&ze)};
    zip_error_fini(&ze);
    throw f;
  }
  return ZipPtr(z);
}

// Permission bits an entry keeps, from its stored attributes. Sets `is_link` for a
// symbolic link made on Unix.
mode_t StoredMode(zip_t* z, zip_uint64_t index, bool& is_link) {
  is_link = false;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) != 0) return 0644;
  if (opsys == ZIP_OPSYS_UNIX) {
    // Unix permission bits sit in the high 16 attribute bits. 0100600 gives 0600, and 0100200
    // gives 0200|0400 = 0600, because owner read is always added.
    const mode_t mode = static_cast<mode_t>(attributes >> 16);
    if (S_ISLNK(mode)) is_link = true;
    if ((mode & 0777) == 0) return 0644;
    return (mode & 0777) | S_IRUSR;
  }
  // For archives not made on Unix, bit 0 of the attributes is the DOS read-only flag.
  return (attributes & 0x01) ? 0444 : 0644;  // read-only attribute
}

// Entries written to temporary files and not yet renamed into place. Whatever has not been
// renamed when it goes out of scope is removed: a failed archive leaves nothing behind.
class PendingEntries {
 public:
  PendingEntries() = default;
  PendingEntries(const PendingEntries&) = delete;
  PendingEntries& operator=(const PendingEntries&) = delete;
  // renamed_ counts the successful renames, so only unrenamed temporaries are unlinked. If
  // RenameAll stops midway, the entries renamed before the failure remain in place.
  ~PendingEntries() {
    for (size_t i = renamed_; i < entries_.size(); ++i) ::unlink(entries_[i].temp.c_str());
  }

  void Add(std::string temp, std::string target) {
    entries_.push_back({std::move(temp), std::move(target)});
  }

  // Renames every temporary over its target, in entry order (a later entry of the same
  // name replaces an earlier one). A target that is a folder is refused before anything is
  // renamed.
  void RenameAll() {
    // All targets are checked before the first rename, so a folder in the way leaves the
    // destination untouched.
    for (const Entry& e : entries_) {
      struct stat st {};
      if (::lstat(e.target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        throw Failure{"cannot replace " + e.target + ": it is a folder"};
      }
    }
    // renamed_ advances after each rename, so the destructor never unlinks a path that has already
    // been moved.
    for (; renamed_ < entries_.size(); ++renamed_) {
      const Entry& e = entries_[renamed_];
      if (::rename(e.temp.c_str(), e.target.c_str()) != 0) {
        throw Failure{"cannot replace " + e.target + ": " + std::strerror(errno)};
      }
    }
  }

 private:
  struct Entry {
    std::string temp, target;
  };
  std::vector<Entry> entries_;
  size_t renamed_ = 0;
};

// Writes one entry to a new temporary file in `temp_folder` and returns its path; the
// caller renames it into place. On failure nothing of the entry stays.
std::string WriteEntry(zip_t* z, zip_uint64_t index, const char* password,
                       const std::string& temp_folder, const std::string& base_name, mode_t mode,
                       int64_t& total, const UnpackLimits& limits) {
  // A non-null password opens the entry through the encrypted path.
  zip_file_t* entry =
      password ? zip_fopen_index_encrypted(z, index, 0, password) : zip_fopen_index(z, index, 0);
  if (!entry) throw Failure{"cannot open entry " + base_name + ": " + zip_strerror(z)};
  std::string temp;
  const int fd = CreateTemporaryFile(temp_folder, temp);
  if (fd < 0) {
    zip_fclose(entry);
    throw Failure{"cannot create a temporary file in " + temp_folder + ": " + std::strerror(errno)};
  }
  std::string error;
  std::unique_ptr<char[]> buffer(new char[kUnpackBlock]);
  for (;;) {
    if (limits.cancelled && limits.cancelled->load()) {
      error = "cancelled";
      break;
    }
    const zip_int64_t n = zip_fread(entry, buffer.get(), kUnpackBlock);
    if (n < 0) {
      error = "entry " + base_name + " does not unpack: " + zip_file_strerror(entry);
      break;
    }
    if (n == 0) break;
    // total is shared across every entry of the archive, so the bound applies to the bytes
    // actually unpacked, which can differ from the declared sizes.
    total += n;
    // With a bound of 100 and entries of 60 and 50 bytes, total reaches 110 during the second
    // entry and unpacking stops.
    if (limits.max_total_bytes > 0 && total > limits.max_total_bytes) {
      error =
          "unpacked size exceeds the bound of " + std::to_string(limits.max_total_bytes) + " bytes";
      break;
    }
    const char* p = buffer.get();
    zip_int64_t left = n;
    while (left > 0) {
      const ssize_t w = ::write(fd, p, static_cast<size_t>(left));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // A write that returns 0 sets no errno, so ENOSPC is reported in its place.
        error = "cannot write entry " + base_name + ": " + std::strerror(w < 0 ? errno : ENOSPC);
        break;
      }
      p += w;
      left -= w;
    }
    if (!error.empty()) break;
  }
  // zip_fclose can report a failed entry check after all the data has been read. It is recorded
  // only when no earlier error was found.
  if (zip_fclose(entry) != 0 && error.empty()) {
    error = "entry " + base_name + " does not unpack (check failed)";
  }
  // Permissions are set on the open descriptor before close, replacing the temporary file's
  // creation mode with the stored one.
  if (error.empty() && ::fchmod(fd, mode) != 0) {
    error = "cannot set attributes of entry " + base_name + ": " + std::strerror(errno);
  }
  if (::close(fd) != 0 && error.empty()) {
    error = "cannot write entry " + base_name + ": " + std::strerror(errno);
  }
  if (!error.empty()) {
    ::unlink(temp.c_str());
    throw Failure{error};
  }
  return temp;
}

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// Unpacks every entry of the archive into `folder`: each entry is written to a temporary
// file in `temp_folder`, and only when all have been written are they renamed into place.
// `strict` refuses unsafe names and links (test-unpack), otherwise they are skipped.
// Returns the number of entries written.
int UnpackAll(const std::string& archive, const std::string& folder, const std::string& temp_folder,
              const char* password, const UnpackLimits& limits, bool strict) {
  // Strict mode also asks libzip for its consistency check when opening the archive.
  ZipPtr z = OpenArchive(archive, strict ? ZIP_CHECKCONS : 0);
  if (password) zip_set_default_password(z.get(), password);
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  if (count < 0) throw Failure{"cannot read the archive directory"};
  // Refuse names and sizes before anything is written.
  int64_t declared = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!name) throw Failure{"cannot read entry name"};
    std::string base;
    const EntryKind kind = ClassifyEntryName(name, base);
    bool is_link = false;
    // Called here only for the link flag; the returned mode is not needed before writing.
    StoredMode(z.get(), static_cast<zip_uint64_t>(i), is_link);
    if (strict && (kind == EntryKind::kUnsafe || is_link)) {
      throw Failure{std::string("entry name refused: ") + common::GbkToUtf8(name)};
    }
    zip_stat_t st;
    // Only file entries whose size is known count towards the declared total.
    if (kind == EntryKind::kFile &&
        zip_stat_index(z.get(), static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
        (st.valid & ZIP_STAT_SIZE)) {
      declared += static_cast<int64_t>(st.size);
    }
  }
  // A bound of 0 or less disables the size check.
  if (limits.max_total_bytes > 0 && declared > limits.max_total_bytes) {
    throw Failure{"unpacked size " + std::to_string(declared) + " exceeds the bound of " +
                  std::to_string(limits.max_total_bytes) + " bytes"};
  }
  PendingEntries pending;
  int written = 0;
  int64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const zip_uint64_t index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(z.get(), index, ZIP_FL_ENC_RAW);
    std::string base;
    // Folders are skipped in both modes. Unsafe names reach this point only in lenient mode, and
    // are skipped too.
    if (!name || ClassifyEntryName(name, base) != EntryKind::kFile) continue;
    bool is_link = false;
    const mode_t mode = StoredMode(z.get(), index, is_link);
    if (is_link) continue;
    // The target is the destination folder plus the base name, so "a/x.txt" and "b/x.txt" share
    // one target and the later one wins at rename.
    pending.Add(WriteEntry(z.get(), index, password, temp_folder, base, mode, total, limits),
                folder + base);
    ++written;
  }
  pending.RenameAll();
  return written;
}

}  // namespace

EntryKind ClassifyEntryName(std::string_view raw_name, std::string& base_name) {
  base_name.clear();
  // An empty name or an embedded NUL is unsafe.
  if (raw_name.empty() || raw_name.find('\0') != std::string_view::npos) return EntryKind::kUnsafe;
  std::string name;
  // The name is kept raw when it is already valid UTF-8 or when GBK conversion fails; otherwise it
  // is converted from GBK, so base_name is then UTF-8.
  if (IsUtf8(raw_name) || !common::TryGbkToUtf8(raw_name, name)) name = std::string(raw_name);
  // Absolute paths and any colon, which covers drive letters, are unsafe.
  if (name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos) {
    return EntryKind::kUnsafe;
  }
  std::string component;
  // i runs up to name.size() inclusive so the last component is checked too. "a/../b" is unsafe,
  // while "a..b" is not.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (component == "..") return EntryKind::kUnsafe;
      component.clear();
    } else {
      component += name[i];
    }
  }
  const size_t cut = name.find_last_of("/\\");
  base_name = cut == std::string::npos ? name : name.substr(cut + 1);
  // A name ending in a separator has an empty base and counts as a folder.
  if (base_name.empty()) return EntryKind::kFolder;
  if (base_name == ".") return EntryKind::kUnsafe;
  return EntryKind::kFile;
}

bool UnZipFile(const std::string& archive, const std::string& dest_folder, const std::string& key,
               const UnpackLimits& limits, std::string* reason) {
  try {
    const std::string folder = WithSlash(dest_folder);
    // The temporary folder is the destination itself. key.c_str() is never null, so the key is
    // always set as the default password and used to open entries.
    UnpackAll(archive, folder, folder, key.c_str(), limits, true);
    return true;
  } catch (const Failure& f) {
    if (reason) *reason = f.reason;
  } catch (const std::exception& e) {
    // Other errors, such as allocation failures while building strings, also become a false result
    // with their message.
    if (reason) *reason = e.what();
  }
  return false;
}

int ExtractArchive(const std::string& archive, const std::string& dest_folder,
                   const UnpackLimits& limits, const std::string& temp_folder) {
  try {
    const std::string folder = WithSlash(dest_folder);
    // An empty temp_folder means temporaries are written into the destination folder.
    return UnpackAll(archive, folder, temp_folder.empty() ? folder : WithSlash(temp_folder),
                     nullptr, limits, false);
  } catch (const Failure& f) {
    // Only Failure is converted to UnpackError; other exceptions propagate unchanged.
    throw UnpackError(f.reason);
  }
}

}  // namespace receiver
