/*
 * Checks WorkspaceLock::claim against real competing processes: what a claim creates on disk, who
 * is refused, and when the lock comes free again. OtherProgram's constructor forks a rival and
 * waits on a pipe until the rival has reported its claim or died, so holds() and child() can be
 * read at once. end() kills the rival, and a test then claims once more to see whether the lock
 * went with it.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"
#include "workspace_lock.h"

using namespace lumivane;
using fixtures::TempHome;
using State = WorkspaceLock::State;

extern char** environ;

namespace lumivane {
void PrintTo(WorkspaceLock::State state, std::ostream* os) {
  // Indexed by the enum's number, so the names must keep the order of State's enumerators, and a
  // new state needs its name here.
  static constexpr const char* kNames[] = {"held", "open_elsewhere", "unavailable"};
  *os << kNames[static_cast<int>(state)];
}
}  // namespace lumivane

namespace {

// Another program on the same data directory: a process that claims it, optionally starts a
// child that keeps running (as the gateway a start script leaves behind), reports, and waits to
// be killed.
class OtherProgram {
 public:
  OtherProgram(const std::filesystem::path& dir, bool start_child) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      // Stays in scope through the endless pause below, so its destructor never runs and the lock
      // ends only with the process.
      WorkspaceLock lock = WorkspaceLock::claim(dir);
      long report[2] = {static_cast<long>(lock.state()), 0};
      if (start_child) {
        // posix_spawn closes nothing by itself: only close-on-exec keeps the lock from the child.
        char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
        pid_t child = 0;
        if (::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ) == 0) report[1] = child;
      }
      if (::write(fds[1], report, sizeof report) != sizeof report) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    long report[2] = {-1, 0};
    // With the parent's write end closed above, a rival that dies before reporting gives end of
    // file here, not a hang; state_ is then -1 and holds() is false.
    if (::read(fds[0], report, sizeof report) != sizeof report) report[0] = -1;
    ::close(fds[0]);
    state_ = static_cast<int>(report[0]);
    child_ = static_cast<pid_t>(report[1]);
  }
  // The rival must die first: its child passes to this process only then, and waitpid works on
  // one's own children alone.
  ~OtherProgram() {
    end();
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);  // ours to reap: this test process is the subreaper
    }
  }
  // Killed as a crash would end it: nothing of its own runs on the way out.
  void end() {
    // A failed fork or an earlier end() leaves -1 here, and kill(-1) would signal every process
    // this user may reach.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool holds() const { return state_ == static_cast<int>(State::held); }
  pid_t child() const { return child_; }

 private:
  pid_t pid_ = -1;
  pid_t child_ = 0;
  int state_ = -1;
};

std::filesystem::path data_dir(const TempHome& home) { return home.path() / ".lumivane"; }

}  // namespace

TEST(WorkspaceLock, TakenOnAFreshDirectoryMadeOwnerOnlyWithNothingElseWritten) {
  TempHome home;
  WorkspaceLock lock = WorkspaceLock::claim(data_dir(home));
  ASSERT_EQ(lock.state(), State::held) << lock.error();
  EXPECT_EQ(fixtures::file_mode(data_dir(home)), 0700u);
  EXPECT_EQ(fixtures::file_mode(data_dir(home) / "workspace.lock"), 0600u);
  EXPECT_EQ(fixtures::read_file(data_dir(home) / "workspace.lock"), "");
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(data_dir(home))) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(WorkspaceLock, AnExistingDirectoryKeepsItsMode) {
  TempHome home;
  std::filesystem::create_directory(data_dir(home));
  std::filesystem::permissions(data_dir(home), std::filesystem::perms(0750));
  EXPECT_EQ(WorkspaceLock::claim(data_dir(home)).state(), State::held);
  EXPECT_EQ(fixtures::file_mode(data_dir(home)), 0750u);
}

TEST(WorkspaceLock, RefusedWhileAnotherProgramHoldsItAndFreeOnceThatOneDies) {
  TempHome home;
  OtherProgram other(data_dir(home), false);
  ASSERT_TRUE(other.holds());
  {
    WorkspaceLock refused = WorkspaceLock::claim(data_dir(home));
    EXPECT_EQ(refused.state(), State::open_elsewhere);
    EXPECT_EQ(refused.error(), "");
  }
  other.end();
  EXPECT_EQ(WorkspaceLock::claim(data_dir(home)).state(), State::held);
}

TEST(WorkspaceLock, ReleasedWhenItsHolderGoesAndNeverByTheOneItRefused) {
  TempHome home;
  {
    WorkspaceLock first = WorkspaceLock::claim(data_dir(home));
    ASSERT_EQ(first.state(), State::held);
    // A refused claim closes only its own descriptor: the holder keeps the lock.
    EXPECT_EQ(WorkspaceLock::claim(data_dir(home)).state(), State::open_elsewhere);
    // The fork copies the descriptor of first as well. Being declared later, other is destroyed
    // before first, so no copy is left open when first lets go.
    OtherProgram other(data_dir(home), false);
    EXPECT_FALSE(other.holds());
  }
  OtherProgram other(data_dir(home), false);
  EXPECT_TRUE(other.holds());
}

TEST(WorkspaceLock, AChildThatOutlivesTheProgramDoesNotKeepTheWorkspaceLocked) {
  // Set before the rival exists, so that its orphaned child is handed to this process and not to
  // init.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TempHome home;
  OtherProgram other(data_dir(home), true);
  ASSERT_TRUE(other.holds());
  ASSERT_GT(other.child(), 0);
  other.end();
  ASSERT_EQ(::kill(other.child(), 0), 0) << "the child still runs";
  EXPECT_EQ(WorkspaceLock::claim(data_dir(home)).state(), State::held);
}

TEST(WorkspaceLock, UnavailableWhereNoLockFileCanBeMadeSaysWhere) {
  TempHome home;
  fixtures::write_file(home.path() / "plain-file", "x");
  // A regular file stands where a parent directory is needed, which Linux reports as ENOTDIR,
  // number 20.
  WorkspaceLock lock = WorkspaceLock::claim(home.path() / "plain-file" / ".lumivane");
  EXPECT_EQ(lock.state(), State::unavailable);
  EXPECT_NE(lock.error().find("plain-file"), std::string::npos) << lock.error();
  EXPECT_NE(lock.error().find("(os error 20)"), std::string::npos) << lock.error();
}
