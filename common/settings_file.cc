#include "common/settings_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "common/mutex.h"

namespace common {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinkDepth = 40;

[[noreturn]] void Fail(const std::string& path, const std::string& what, int error) {
  std::string message = "cannot write " + path + ": ";
  if (!what.empty()) message += what + ": ";
  throw SettingsFileError(message + std::strerror(error));
}

// A descriptor closed at the end of the scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  // Closes now; returns close()'s result.
  int Close() {
    const int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// One in-process lock per resolved file, kept for the life of the process (there are only a
// handful of settings files).
Mutex& ProcessLockFor(const std::string& resolved) {
  static Mutex table_mutex;
  static std::map<std::string, std::unique_ptr<Mutex>> table;
  MutexLock lock(table_mutex);
  std::unique_ptr<Mutex>& slot = table[resolved];
  if (!slot) slot = std::make_unique<Mutex>();
  return *slot;
}

// Creates the missing folders of `folder` (each 0750, narrowed by the umask).
void CreateFolders(const std::string& path, const fs::path& folder) {
  struct stat st {};
  if (folder.empty() || (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return;
  fs::path so_far;
  for (const fs::path& part : folder) {
    so_far /= part;
    if (::mkdir(so_far.c_str(), 0750) != 0 && errno != EEXIST) {
      Fail(path, "cannot create the folder " + so_far.string(), errno);
    }
  }
}

bool ReadAll(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Holds flock() on the lock file beside `file` for the scope.
class FileLock {
 public:
  FileLock(const std::string& path, const std::string& file, const struct stat* owner,
           mode_t mode) {
    const std::string lock_path = file + ".lock";
    // Read access is all flock() needs, so a lock file made by another account still serves.
    const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) Fail(path, "cannot open the lock file " + lock_path, errno);
    fd_.Reset(fd);
    struct stat st {};
    if (owner && ::fstat(fd, &st) == 0 && st.st_size == 0 &&
        (st.st_uid != owner->st_uid || st.st_gid != owner->st_gid)) {
      // A lock file this process just made: give it to the settings file's owner (allowed
      // only to root; otherwise it keeps ours, which is harmless).
      (void)!::fchown(fd, owner->st_uid, owner->st_gid);
    }
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) Fail(path, "cannot lock " + lock_path, errno);
    }
  }
  // Closing the descriptor releases the lock.

 private:
  Fd fd_;
};

}  // namespace

std::string ResolveSettingsPath(const std::string& path) {
  fs::path p = fs::absolute(fs::path(path)).lexically_normal();
  for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::error_code ec;
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = (target.is_absolute() ? target : p.parent_path() / target).lexically_normal();
  }
  // Links among the folders lead to the same file: one name per file for the process lock.
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(p.parent_path(), ec);
  return ec ? p.string() : (folder / p.filename()).string();
}

bool UpdateSettingsFile(const std::string& path, const SettingsEdit& edit, mode_t new_file_mode) {
  if (path.empty()) throw SettingsFileError("cannot write a settings file without a name");
  const std::string file = ResolveSettingsPath(path);
  const fs::path folder = fs::path(file).parent_path();
  CreateFolders(path, folder);

  MutexLock process_lock(ProcessLockFor(file));
  struct stat current_stat {};
  const bool existed = ::stat(file.c_str(), &current_stat) == 0;
  FileLock file_lock(path, file, existed ? &current_stat : nullptr,
                     (existed ? current_stat.st_mode : new_file_mode) & 0666);

  // The current text, read under the lock.
  std::optional<std::string> current;
  {
    Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() >= 0) {
      std::string text;
      if (!ReadAll(in.get(), text) || ::fstat(in.get(), &current_stat) != 0) {
        Fail(path, "cannot read it", errno);
      }
      current = std::move(text);
    } else if (errno != ENOENT) {
      Fail(path, "cannot read it", errno);
    }
  }
  const std::optional<std::string> next = edit(current);
  if (!next || next == current) return false;

  std::string temp = (folder / ("." + fs::path(file).filename().string() + ".XXXXXX")).string();
  Fd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (out.get() < 0) Fail(path, "", errno);
  // Each step runs only when the ones before it succeeded; the first failure is reported.
  const char* failed_step = nullptr;
  auto step = [&failed_step](const char* what, const std::function<bool()>& run) {
    if (!failed_step && !run()) failed_step = what;
  };
  struct stat temp_stat {};
  if (current) {
    step("", [&] { return ::fstat(out.get(), &temp_stat) == 0; });
    step("cannot keep its owner", [&] {
      return (temp_stat.st_uid == current_stat.st_uid && temp_stat.st_gid == current_stat.st_gid) ||
             ::fchown(out.get(), current_stat.st_uid, current_stat.st_gid) == 0;
    });
    step("cannot keep its mode",
         [&] { return ::fchmod(out.get(), current_stat.st_mode & 07777) == 0; });
  } else {
    step("", [&] { return ::fchmod(out.get(), new_file_mode) == 0; });
  }
  step("", [&] { return WriteAll(out.get(), *next); });
  step("", [&] { return ::fsync(out.get()) == 0; });
  step("", [&] { return out.Close() == 0; });
  step("", [&] { return ::rename(temp.c_str(), file.c_str()) == 0; });
  if (failed_step) {
    const int error = errno;
    ::unlink(temp.c_str());
    Fail(path, failed_step, error);
  }
  // The rename itself lasts only once the folder is synced.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) Fail(path, "cannot sync its folder", errno);
  return true;
}

}  // namespace common
