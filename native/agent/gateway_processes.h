#pragma once

// Which processes are the analyst's stale local gateway, read from /proc. A restart ends these and
// nothing else: not a server on another loopback address, not a client of some port 8642, not an
// editor whose arguments happen to hold the gateway's words, not another user's process.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace lumivane {

// What a restart needs to know of one running process.
struct ProcessView {
  pid_t pid = 0;
  uid_t real_uid = 0;
  std::vector<std::string> argv;
  std::vector<std::uint64_t> socket_inodes;  // of its open descriptors
};

// The socket inode of one line of /proc/net/tcp or /proc/net/tcp6 when that socket is listening
// on 127.0.0.1 or ::1 (or ::ffff:127.0.0.1) at `port`; nothing for any other line.
std::optional<std::uint64_t> loopback_listener_inode(std::string_view line, int port);

// True when the argument list is the agent's program running its gateway: `…/hermes gateway …`,
// or an interpreter (python, pypy, node, bun) running `…/hermes` with the verb `gateway`. The verb
// is the first argument after the program that is not an option.
bool is_gateway_command(const std::vector<std::string>& argv);

// The processes of `uid` that listen on one of `listeners` or run the gateway, never `self`.
std::set<pid_t> gateway_processes_to_end(const std::vector<ProcessView>& processes,
                                         const std::set<std::uint64_t>& listeners, uid_t uid, pid_t self);

// /proc/<pid>/cmdline as its arguments (NUL separated).
std::vector<std::string> split_command_line(std::string_view cmdline);
// The real uid of a /proc/<pid>/status text.
std::optional<uid_t> real_uid_of_status(std::string_view status);
// The inode of a descriptor link "socket:[12345]".
std::optional<std::uint64_t> socket_inode_of_link(std::string_view link);

// Read from /proc: the listening sockets on the loopback gateway addresses at `port`, and the
// processes of `uid` (with their sockets only when `with_sockets`).
std::set<std::uint64_t> loopback_listeners(int port);
std::vector<ProcessView> processes_of_user(uid_t uid, bool with_sockets);

}  // namespace lumivane
