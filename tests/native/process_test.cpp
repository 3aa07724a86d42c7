#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/process.h"

using namespace lumivane;

namespace {

std::string read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// A descriptor of ours that is not close-on-exec, at a number no child opens by itself.
class StrayDescriptor {
 public:
  static constexpr int kNumber = 101;
  StrayDescriptor() {
    int fd = ::open("/dev/null", O_RDONLY);
    ::dup2(fd, kNumber);
    ::close(fd);
  }
  ~StrayDescriptor() { ::close(kNumber); }
};

TEST(ChildProcess, SeesOnlyTheStandardStreamsTheGivenEnvironmentAndTheNullDeviceAsInput) {
  StrayDescriptor stray;
  ChildOptions options;
  options.env = std::vector<std::string>{"ONLY=this one"};
  options.output = ChildStream::pipe;
  // The shell lists its own descriptors (the listing's directory among them), its environment,
  // and what reading its standard input gives.
  auto child = ChildProcess::start(
      {"/bin/sh", "-c", "cd /proc/$$/fd && echo fds: *; echo \"only=$ONLY home=${HOME-unset}\"; read line; echo read=$?"},
      options);
  ASSERT_TRUE(child.ok()) << child.error();
  const std::string out = read_to_end(child->output_fd());
  ASSERT_TRUE(child->wait().ok());
  EXPECT_EQ(out.find(" " + std::to_string(StrayDescriptor::kNumber)), std::string::npos) << out;
  EXPECT_NE(out.find("fds: 0 1 2"), std::string::npos) << out;
  EXPECT_NE(out.find("only=this one home=unset\n"), std::string::npos) << out;
  EXPECT_NE(out.find("read=1\n"), std::string::npos) << out;  // end of input at once
  EXPECT_EQ(child->errors_fd(), -1);
}

struct RefusedStart {
  const char* name;
  std::vector<std::string> argv;
  std::optional<std::vector<std::string>> env;
  const char* text;  // in the failure
  int error_number;
};

TEST(ChildProcess, RefusesWhatCannotRunAndSaysWhy) {
  const RefusedStart cases[] = {
      {"NUL in an argument", {"/bin/echo", std::string("a\0b", 3)}, std::nullopt, "NUL", 0},
      {"NUL in the environment, named by its variable",
       {"/bin/true"}, std::vector<std::string>{std::string("API_HASH=ab\0cd", 14)}, "API_HASH holds a NUL", 0},
      {"no such program", {"/nonexistent/lumivane-child"}, std::nullopt, "", ENOENT},
      {"a directory", {"/tmp"}, std::nullopt, "", EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildOptions options;
    options.env = c.env;
    int error_number = -1;
    auto child = ChildProcess::start(c.argv, options, &error_number);
    ASSERT_FALSE(child.ok());
    EXPECT_NE(child.error().find(c.text), std::string::npos) << child.error();
    EXPECT_EQ(error_number, c.error_number);
  }
}

TEST(ChildProcess, KillAndWaitEndsARunningChildAndLeavesAnEndedOneAlone) {
  ChildOptions piped;
  piped.output = ChildStream::pipe;
  auto running = ChildProcess::start({"/bin/sleep", "1000"}, piped);
  ASSERT_TRUE(running.ok()) << running.error();
  running->kill_and_wait();
  // The child held the pipe's writing end while it lived: its end shows at once as the pipe's.
  pollfd end{running->output_fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&end, 1, 0), 1);
  EXPECT_NE(end.revents & POLLHUP, 0);

  auto ended = ChildProcess::start({"/bin/true"}, {});
  ASSERT_TRUE(ended.ok()) << ended.error();
  ASSERT_TRUE(ended->wait().ok());
  ended->kill_and_wait();
}

// Whether the process runs: it exists and is no zombie.
bool runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto end = text.rfind(") ");
  return end != std::string::npos && text.compare(end + 2, 1, "Z") != 0;
}

// The next line of the pipe, or "" at its end or after `limit` without one.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + limit;
  char c;
  while (std::chrono::steady_clock::now() < until) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    if (::read(fd, &c, 1) != 1) return line;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

struct ParentEnd {
  const char* name;
  const char* mode;  // the holder's argument
  int signal;        // sent to the holder; 0 when it returns by itself
};

// The holder starts a child from a worker thread that ends at once; the child must live on while
// the holder lives, and go when the holder goes, however it ends. The child shares the holder's
// output pipe, so the pipe's end shows that both are gone.
TEST(ChildProcess, LivesOnAfterItsStartingThreadAndEndsWithItsParent) {
  const ParentEnd cases[] = {
      {"killed", "wait", SIGKILL},
      {"terminated", "wait", SIGTERM},
      {"crashed", "wait", SIGSEGV},
      {"returned", "exit", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildOptions piped;
    piped.output = ChildStream::pipe;
    auto holder = ChildProcess::start({std::string(LUMIVANE_BINARY_DIR) + "/child_holder", c.mode}, piped);
    ASSERT_TRUE(holder.ok()) << holder.error();
    const int out = holder->output_fd();
    const pid_t holder_pid = std::stoi(read_line(out, std::chrono::seconds(10)));
    const pid_t child_pid = std::stoi(read_line(out, std::chrono::seconds(10)));
    ASSERT_EQ(read_line(out, std::chrono::seconds(10)), "held");

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(runs(child_pid)) << "the child ended with the thread that started it";
    if (c.signal) {
      ASSERT_EQ(::kill(holder_pid, c.signal), 0);
    }

    pollfd end{out, POLLIN, 0};
    const bool ended = ::poll(&end, 1, 5000) == 1 && read_to_end(out).empty();
    EXPECT_TRUE(ended) << "the child outlived its parent";
    // Its descriptors close a moment before it turns into a zombie.
    for (int i = 0; i < 20 && runs(child_pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(runs(child_pid));
    if (runs(child_pid)) ::kill(child_pid, SIGKILL);
    (void)holder->wait();
  }
}

}  // namespace
