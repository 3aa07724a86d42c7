#include "workspace_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/files.h"

namespace lumivane {

WorkspaceLock WorkspaceLock::claim(const std::filesystem::path& data_dir) {
  if (::mkdir(data_dir.c_str(), 0700) != 0 && errno != EEXIST)
    return {State::unavailable, -1, data_dir.string() + ": " + os_error_text(errno)};
  const std::filesystem::path file = data_dir / "workspace.lock";
  // Close-on-exec: a child that outlives this program (the gateway a start script leaves running)
  // would otherwise keep the workspace locked after it ends.
  int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return {State::unavailable, -1, file.string() + ": " + os_error_text(errno)};
  int taken;
  do taken = ::flock(fd, LOCK_EX | LOCK_NB);
  while (taken != 0 && errno == EINTR);
  if (taken == 0) return {State::held, fd, ""};
  const int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) return {State::open_elsewhere, -1, ""};
  return {State::unavailable, -1, file.string() + ": " + os_error_text(err)};
}

WorkspaceLock::WorkspaceLock(WorkspaceLock&& other) noexcept
    : state_(other.state_), fd_(other.fd_), error_(std::move(other.error_)) {
  other.fd_ = -1;
}

WorkspaceLock::~WorkspaceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace lumivane
