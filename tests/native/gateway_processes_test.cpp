// Which processes a local gateway restart ends: the rules on /proc texts, as tables. The restart
// itself, against real processes, is gateway_restart_test.sh (inside private namespaces).
#include <gtest/gtest.h>

#include <bit>

#include "agent/gateway_processes.h"

using namespace lumivane;

namespace {

// /proc/net/tcp lines as a little-endian machine prints them (addresses in 32-bit host-order
// words; port 8642 is 21C2).
std::string tcp_line(const std::string& local, const std::string& state, const std::string& inode = "4242") {
  // Only the local address, the state and the inode vary; the inode is the tenth column, after the
  // uid 1000 and a zero timeout.
  return "   3: " + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000  1000 0 " +
         inode + " 1 0000000000000000 100 0 0 10 0";
}

TEST(GatewayProcesses, ListenersOnlyOnTheGatewayAddressesAndPort) {
  // The kernel prints each address word in host order, so these texts would mean other addresses
  // on a big-endian machine.
  if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "lines written for little-endian";
  const std::string v6_loopback = "00000000000000000000000001000000";
  struct Case {
    const char* name;
    std::string line;
    std::optional<std::uint64_t> inode;
  };
  const Case cases[] = {
      {"127.0.0.1 listening", tcp_line("0100007F:21C2", "0A"), 4242},
      {"::1 listening", tcp_line(v6_loopback + ":21C2", "0A"), 4242},
      {"::ffff:127.0.0.1 listening", tcp_line("0000000000000000FFFF00000100007F:21C2", "0A"), 4242},
      {"127.0.0.2: another loopback address", tcp_line("0200007F:21C2", "0A"), std::nullopt},
      {"all addresses", tcp_line("00000000:21C2", "0A"), std::nullopt},
      {"all addresses, IPv6", tcp_line(std::string(32, '0') + ":21C2", "0A"), std::nullopt},
      {"::2", tcp_line("00000000000000000000000002000000:21C2", "0A"), std::nullopt},
      {"a connection, not a listener", tcp_line("0100007F:21C2", "01"), std::nullopt},
      {"another port", tcp_line("0100007F:21C3", "0A"), std::nullopt},
      {"the header", "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode",
       std::nullopt},
      {"cut short", "   3: 0100007F:21C2 00000000:0000 0A", std::nullopt},
      {"bad address", tcp_line("0100007G:21C2", "0A"), std::nullopt},
      {"bad inode", tcp_line("0100007F:21C2", "0A", "12x"), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(loopback_listener_inode(c.line, 8642), c.inode) << c.name;
}

// The program's base name must be exactly "hermes", either as the first argument or as what a
// python or node interpreter runs. After it, options are skipped and the first other word must be
// "gateway": "--verbose gateway" passes, "chat gateway" does not. Words inside a single argument
// are not split.
TEST(GatewayProcesses, GatewayCommandReadFromTheArgumentList) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    bool gateway;
  };
  const Case cases[] = {
      {"program and verb", {"/some/path/hermes", "gateway", "run"}, true},
      {"bare name", {"hermes", "gateway"}, true},
      {"options before the verb", {"hermes", "--verbose", "gateway"}, true},
      {"python running the program", {"python3", "/some/path/hermes", "gateway"}, true},
      {"versioned python with options", {"/usr/bin/python3.12", "-u", "/venv/bin/hermes", "gateway", "run"}, true},
      {"python module", {"python", "-m", "hermes", "gateway"}, true},
      {"node", {"/usr/bin/node", "/opt/hermes/bin/hermes", "gateway"}, true},
      {"editor with a file named so", {"vim", "notes/hermes gateway.md"}, false},
      {"editor with the two words", {"vim", "hermes", "gateway"}, false},
      {"another verb", {"hermes", "chat", "gateway"}, false},
      {"the verb as an option", {"hermes", "--gateway"}, false},
      {"no verb", {"hermes"}, false},
      {"a program named like it", {"/bin/hermes-gateway"}, false},
      {"a rewritten title in one argument", {"hermes gateway run"}, false},
      {"python running another script", {"python3", "tool.py", "hermes", "gateway"}, false},
      {"python with nothing to run", {"python3", "-u"}, false},
      {"shell with the words in its command", {"bash", "-c", "hermes gateway"}, false},
      {"not an interpreter", {"pythonista", "/x/hermes", "gateway"}, false},
      {"kernel thread", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_gateway_command(c.argv), c.gateway) << c.name;
}

// A process qualifies by holding a listener's socket or by its command line, but only under the
// given user and never as the program itself. Pid 0 must be left out because kill() on 0 signals
// the caller's whole process group.
TEST(GatewayProcesses, EndsOnlyTheUsersOwnGatewayNeverItself) {
  const uid_t me = 1000;
  const pid_t self = 50;
  const std::set<std::uint64_t> listeners{7, 8};
  // Each entry gives pid, uid, arguments and socket inodes. Process 14 matches by both command and
  // inode 8, so only its uid keeps it out.
  const std::vector<ProcessView> processes = {
      {10, me, {"python3", "-m", "http.server"}, {3, 7}},          // listens on the gateway's address
      {11, me, {"/some/path/hermes", "gateway", "run"}, {}},       // the gateway by its arguments
      {12, me, {"ssh", "-L", "8642:remote:8642", "host"}, {9}},    // sockets, none a listener of ours
      {13, me, {"vim", "notes/hermes gateway.md"}, {}},
      {14, 0, {"/some/path/hermes", "gateway"}, {8}},               // another user's
      {self, me, {"lumivane"}, {7}},                                // the program itself
      {0, me, {"hermes", "gateway"}, {}},
  };
  EXPECT_EQ(gateway_processes_to_end(processes, listeners, me, self), (std::set<pid_t>{10, 11}));
  // With no listeners known, 10 loses its only ground, while 11 still qualifies by its arguments.
  EXPECT_EQ(gateway_processes_to_end(processes, {}, me, self), (std::set<pid_t>{11}));
}

TEST(GatewayProcesses, ProcTexts) {
  using Args = std::vector<std::string>;
  // The length is passed because the literal contains NUL bytes: 4 for "vim" and its NUL, 23 for
  // the file name and 1 for the last NUL. That closing NUL adds no empty argument, whereas two in
  // a row do.
  EXPECT_EQ(split_command_line(std::string("vim\0notes/hermes gateway.md\0", 28)),
            (Args{"vim", "notes/hermes gateway.md"}));
  EXPECT_EQ(split_command_line(std::string("a\0\0b", 4)), (Args{"a", "", "b"}));
  EXPECT_EQ(split_command_line("title rewritten"), (Args{"title rewritten"}));
  EXPECT_EQ(split_command_line(""), Args{});

  // The first of the four numbers is the real uid, here 1000 although the others are 0. The Umask
  // line must not be mistaken for it.
  EXPECT_EQ(real_uid_of_status("Name:\tx\nUmask:\t0022\nUid:\t1000\t0\t0\t0\nGid:\t5\n"), 1000u);
  EXPECT_EQ(real_uid_of_status("Name:\tx\nGid:\t5\n"), std::nullopt);
  EXPECT_EQ(real_uid_of_status("Uid:\t\n"), std::nullopt);

  // The text has to begin with "socket:[", so a file whose path merely contains that form gives no
  // inode.
  EXPECT_EQ(socket_inode_of_link("socket:[123456]"), 123456u);
  EXPECT_EQ(socket_inode_of_link("pipe:[123456]"), std::nullopt);
  EXPECT_EQ(socket_inode_of_link("/tmp/socket:[1]"), std::nullopt);
  EXPECT_EQ(socket_inode_of_link("socket:[]"), std::nullopt);
}

}  // namespace
