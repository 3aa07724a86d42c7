#pragma once

#include <filesystem>
#include <string>

namespace lumivane {

// Every save replaces the stored cases with the saving page's own, so two programs on one data
// directory would delete each other's cases. Whichever program starts first holds the directory
// through an advisory lock on its `workspace.lock` until it ends; the kernel lets go of the lock
// however the process ends, and no child it starts inherits it.
class WorkspaceLock {
 public:
  enum class State {
    held,            // this program holds the directory
    open_elsewhere,  // another program holds it
    unavailable,     // no lock could be taken (the directory or the file cannot be made, a file
                     // system without locks): `error` says why
  };

  // Creates the directory owner-only when it is missing, then the lock file (mode 0600, left
  // empty), and takes the lock without waiting.
  static WorkspaceLock claim(const std::filesystem::path& data_dir);

  WorkspaceLock(WorkspaceLock&& other) noexcept;
  WorkspaceLock& operator=(WorkspaceLock&&) = delete;
  // Lets go of the lock, when held.
  ~WorkspaceLock();

  State state() const { return state_; }
  const std::string& error() const { return error_; }

 private:
  WorkspaceLock(State state, int fd, std::string error) : state_(state), fd_(fd), error_(std::move(error)) {}
  State state_;
  int fd_;
  std::string error_;
};

}  // namespace lumivane
