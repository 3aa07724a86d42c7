#include "util/files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/random.h"
#include "util/text.h"

namespace lumivane {
namespace {

std::atomic<long long> g_fail_after{-1};
std::atomic<int> g_dir_sync_error{0};

constexpr std::string_view kTempInfix = ".tmp-";

const char kUtf8Failure[] = "invalid utf-8 sequence";
const char kFileUtf8Failure[] = "stream did not contain valid UTF-8";

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view bytes) {
  long long limit = g_fail_after.load();
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t chunk = bytes.size() - done;
    if (limit >= 0) {
      if (static_cast<long long>(done) >= limit) return fail(os_error_text(ENOSPC));
      chunk = std::min<std::size_t>(chunk, static_cast<std::size_t>(limit) - done);
    }
    ssize_t n = ::write(fd, bytes.data() + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Lower-case hex in the 8-4-4-4-12 groups of `uuid_v4`.
bool is_uuid_text(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// A new temporary file beside `path`, open for writing and locked. The lock marks it as being
// written, so that a sweep of leftovers (by this process or another) passes it by; a sweep that
// took it between its creation and the lock has unlinked it, and another name is tried.
Result<std::pair<Fd, std::string>> create_locked_temp(const std::filesystem::path& dir,
                                                      const std::filesystem::path& path,
                                                      mode_t create_mode = 0600) {
  for (int attempt = 0;; ++attempt) {
    std::string tmp =
        (dir / ("." + path.filename().string() + std::string(kTempInfix) + uuid_v4())).string();
    int raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (raw < 0) return fail(os_error_text(errno));
    Fd fd(raw);
    struct stat st{};
    if (::flock(fd.get(), LOCK_EX) != 0 || ::fstat(fd.get(), &st) != 0) {
      const int err = errno;
      ::unlink(tmp.c_str());
      return fail(os_error_text(err));
    }
    if (st.st_nlink > 0) return std::pair<Fd, std::string>(std::move(fd), std::move(tmp));
    if (attempt == 2) return fail(os_error_text(ENOENT));
  }
}

}  // namespace

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

Status write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  LV_ASSIGN(auto temp, create_locked_temp(dir, path));
  Fd& fd = temp.first;
  const std::string& tmp = temp.second;
  auto abandon = [&](int err) {
    ::unlink(tmp.c_str());
    return fail(os_error_text(err));
  };
  // The umask can only narrow 0600, but be explicit: the file holds secrets.
  if (::fchmod(fd.get(), 0600) != 0) return abandon(errno);
  if (Status st = write_all(fd.get(), bytes); !st) {
    ::unlink(tmp.c_str());
    return st;
  }
  if (::fsync(fd.get()) != 0) return abandon(errno);
  // Renamed while still open and locked; the data is already on disk.
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon(errno);
  ::close(fd.release());
  // The rename itself is durable only once the folder is flushed; until then a crash may bring
  // back the old file, so a write whose folder cannot be flushed has failed.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return fail(os_error_text(errno));
  int synced = ::fsync(dfd);
  const int err = synced != 0 ? errno : g_dir_sync_error.load();
  ::close(dfd);
  if (err != 0) return fail(os_error_text(err));
  return {};
}

Status replace_file(const std::filesystem::path& requested, std::string_view bytes) {
  std::filesystem::path path = requested;
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
    path = std::filesystem::weakly_canonical(path, ec);
    if (ec) return fail(os_error_text(ec.value()));
  }
  // What opening the target for writing would have refused is refused the same way, before
  // anything is created beside it.
  std::optional<mode_t> kept_mode;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    if (::access(path.c_str(), W_OK) != 0) return fail(os_error_text(errno));
    kept_mode = st.st_mode & 07777;
  }
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  // A new file is created 0666 less the umask by the system itself; a replaced one keeps its mode.
  LV_ASSIGN(auto temp, create_locked_temp(dir, path, kept_mode ? 0600 : 0666));
  Fd& fd = temp.first;
  const std::string& tmp = temp.second;
  auto abandon = [&](int err) {
    ::unlink(tmp.c_str());
    return fail(os_error_text(err));
  };
  if (kept_mode && ::fchmod(fd.get(), *kept_mode) != 0) return abandon(errno);
  if (Status written = write_all(fd.get(), bytes); !written) {
    ::unlink(tmp.c_str());
    return written;
  }
  if (::fsync(fd.get()) != 0) return abandon(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon(errno);
  ::close(fd.release());
  // The new content is in place; flushing the folder only makes the rename survive a crash.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

void remove_private_write_leftovers(const std::filesystem::path& dir,
                                    std::initializer_list<std::string_view> targets) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  auto is_leftover = [&](std::string_view name) {
    for (std::string_view target : targets) {
      const std::size_t prefix = 1 + target.size() + kTempInfix.size();
      if (name.size() == prefix + 36 && name[0] == '.' && name.substr(1, target.size()) == target &&
          name.substr(1 + target.size(), kTempInfix.size()) == kTempInfix &&
          is_uuid_text(name.substr(prefix)))
        return true;
    }
    return false;
  };
  while (const dirent* entry = ::readdir(d)) {
    if (!is_leftover(entry->d_name)) continue;
    int fd = ::openat(::dirfd(d), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlinkat(::dirfd(d), entry->d_name, 0);
    ::close(fd);
  }
  ::closedir(d);
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return fail(os_error_text(errno));
  Fd fd(raw);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  LV_ASSIGN(std::string text, read_whole_file(path));
  if (!is_valid_utf8(text)) return fail(kFileUtf8Failure);
  return text;
}

Result<std::string> utf8_text(std::string bytes) {
  if (!is_valid_utf8(bytes)) return fail(kUtf8Failure);
  return bytes;
}

Status ensure_dir(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

bool path_exists(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

Status set_private_permissions(const std::filesystem::path& path) {
  if (!path_exists(path)) return {};
  if (::chmod(path.c_str(), 0600) != 0) return fail(os_error_text(errno));
  return {};
}

void set_private_write_fault_for_tests(std::optional<std::size_t> fail_after_bytes) {
  g_fail_after.store(fail_after_bytes ? static_cast<long long>(*fail_after_bytes) : -1);
}

void set_directory_sync_fault_for_tests(std::optional<int> error_number) {
  g_dir_sync_error.store(error_number.value_or(0));
}

}  // namespace lumivane
