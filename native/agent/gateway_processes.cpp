/*
 * Finds the processes to end by reading /proc and parsing its text with small functions that touch
 * nothing else. loopback_listeners collects the socket inodes listening at a port, and
 * processes_of_user lists a user's processes with the inodes of their open sockets.
 * gateway_processes_to_end joins the two on the inode and also takes a process whose arguments are
 * a gateway command. No signal is sent from here. What cannot be read or parsed is skipped without
 * an error, so a short result can also mean missing access.
 */
#include "agent/gateway_processes.h"

#include <array>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "util/files.h"

namespace lumivane {
namespace fs = std::filesystem;
namespace {

// The parts are views into `line`, valid only while its text lives. Runs of blanks yield no empty
// parts.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    i = line.find_first_not_of(" \t\r\n", i);
    if (i == std::string_view::npos) break;
    std::size_t end = line.find_first_of(" \t\r\n", i);
    if (end == std::string_view::npos) end = line.size();
    out.push_back(line.substr(i, end - i));
    i = end;
  }
  return out;
}

// Accepts the text only when all of it is one number that fits T: "12a", " 12" and an empty text
// give nothing, and so does "-1" for an unsigned type.
template <class T>
std::optional<T> number(std::string_view text, int base = 10) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The kernel prints an address as 32-bit words in the machine's byte order: copying each word
// back into memory gives the address bytes in network order on any machine.
std::optional<std::vector<unsigned char>> address_bytes(std::string_view hex) {
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i < hex.size(); i += 8) {
    auto word = number<std::uint32_t>(hex.substr(i, 8), 16);
    if (!word) return std::nullopt;
    unsigned char b[4];
    std::memcpy(b, &*word, 4);
    bytes.insert(bytes.end(), b, b + 4);
  }
  return bytes;
}

bool is_gateway_address(const std::vector<unsigned char>& a) {
  static const std::vector<unsigned char> v4{127, 0, 0, 1};
  static const std::vector<unsigned char> v6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const std::vector<unsigned char> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  return a == v4 || a == v6 || a == mapped;
}

std::string_view base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A version may follow the family name and nothing else: "python3.11" passes, "python-config" does
// not.
bool is_interpreter(std::string_view name) {
  for (std::string_view family : {"python", "pypy"}) {
    if (name.starts_with(family))
      return name.substr(family.size()).find_first_not_of("0123456789.") == std::string_view::npos;
  }
  return name == "node" || name == "nodejs" || name == "bun";
}

// Calls `fn` for each entry of `dir`; a folder that goes away while it is read (a process that
// ended) only ends the walk.
template <class Fn>
void for_each_entry(const fs::path& dir, Fn fn) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) fn(it->path());
}

// Returns argv.size() when no operand is left, so the result must be checked before it is used as
// an index.
std::size_t first_operand(const std::vector<std::string>& argv, std::size_t from) {
  for (std::size_t i = from; i < argv.size(); ++i)
    if (!argv[i].starts_with('-')) return i;
  return argv.size();
}

}  // namespace

std::optional<std::uint64_t> loopback_listener_inode(std::string_view line, int port) {
  // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode …
  const auto f = fields(line);
  // The size test guards f[9] below. The table's heading line drops out here too, its fourth
  // column being the word "st".
  if (f.size() < 10 || f[3] != "0A") return std::nullopt;  // 0A: LISTEN
  const auto colon = f[1].find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // The port is printed in hexadecimal: 8642 appears as "21C2".
  const auto local_port = number<int>(f[1].substr(colon + 1), 16);
  const auto address = address_bytes(f[1].substr(0, colon));
  if (!local_port || *local_port != port || !address || !is_gateway_address(*address)) return std::nullopt;
  return number<std::uint64_t>(f[9]);
}

bool is_gateway_command(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::size_t program = 0;
  if (is_interpreter(base_name(argv[0]))) {
    // For {"python3", "-u", "/opt/hermes", "gateway"} the program is at 2 and the verb at 3. An
    // editor opened on the same words stays at index 0 and fails the name test below.
    program = first_operand(argv, 1);
    if (program == argv.size()) return false;
  }
  if (base_name(argv[program]) != "hermes") return false;
  const std::size_t verb = first_operand(argv, program + 1);
  return verb < argv.size() && argv[verb] == "gateway";
}

std::set<pid_t> gateway_processes_to_end(const std::vector<ProcessView>& processes,
                                         const std::set<std::uint64_t>& listeners, uid_t uid, pid_t self) {
  std::set<pid_t> out;
  for (const auto& p : processes) {
    // Zero and negative ids are kept out because kill() takes them as process groups, not as one
    // process.
    if (p.pid <= 0 || p.pid == self || p.real_uid != uid) continue;
    bool listens = false;
    // Processes that share a listening socket after a fork hold the same inode, so each of them is
    // taken.
    for (auto inode : p.socket_inodes) listens = listens || listeners.contains(inode);
    if (listens || is_gateway_command(p.argv)) out.insert(p.pid);
  }
  return out;
}

// Empty arguments are kept, and a final NUL adds none: "a\0\0b\0" gives "a", "" and "b". An empty
// text gives an empty list, which is_gateway_command refuses.
std::vector<std::string> split_command_line(std::string_view cmdline) {
  std::vector<std::string> out;
  while (!cmdline.empty()) {
    const auto nul = cmdline.find('\0');
    out.emplace_back(cmdline.substr(0, nul));
    if (nul == std::string_view::npos) break;
    cmdline.remove_prefix(nul + 1);
  }
  return out;
}

std::optional<uid_t> real_uid_of_status(std::string_view status) {
  while (!status.empty()) {
    const auto nl = status.find('\n');
    const std::string_view line = status.substr(0, nl);
    if (line.starts_with("Uid:")) {
      // The line lists the real, effective, saved and file system uid, in that order.
      const auto f = fields(line.substr(4));
      return f.empty() ? std::nullopt : number<uid_t>(f[0]);
    }
    if (nl == std::string_view::npos) break;
    status.remove_prefix(nl + 1);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> socket_inode_of_link(std::string_view link) {
  if (!link.starts_with("socket:[") || !link.ends_with("]")) return std::nullopt;
  // "socket:[" is 8 characters and "]" one more: of the 14 in "socket:[12345]" the 5 from index 8
  // remain.
  return number<std::uint64_t>(link.substr(8, link.size() - 9));
}

std::set<std::uint64_t> loopback_listeners(int port) {
  std::set<std::uint64_t> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto text = read_whole_file(table);
    // A table may be absent, as tcp6 is without IPv6; the other one still counts.
    if (!text) continue;
    std::string_view rest = *text;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      if (auto inode = loopback_listener_inode(rest.substr(0, nl), port)) out.insert(*inode);
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  return out;
}

std::vector<ProcessView> processes_of_user(uid_t uid, bool with_sockets) {
  std::vector<ProcessView> out;
  for_each_entry("/proc", [&](const fs::path& dir) {
    // Entries such as "self" and "meminfo" are no numbers and are passed over.
    const auto pid = number<pid_t>(dir.filename().string());
    if (!pid) return;
    auto status = read_whole_file(dir / "status");
    const auto real_uid = status ? real_uid_of_status(*status) : std::nullopt;
    if (!real_uid || *real_uid != uid) return;
    // An unreadable cmdline leaves argv empty, yet the process can still be matched by its
    // sockets.
    ProcessView p{*pid, *real_uid, {}, {}};
    if (auto cmdline = read_whole_file(dir / "cmdline")) p.argv = split_command_line(*cmdline);
    if (with_sockets) {
      for_each_entry(dir / "fd", [&](const fs::path& fd) {
        std::array<char, 64> link{};
        // readlink adds no terminating NUL, so `n` bounds the view. A socket link needs at most 29
        // characters with a 20-digit inode, so one always fits; longer paths are cut, which does
        // no harm.
        const ssize_t n = ::readlink(fd.c_str(), link.data(), link.size());
        if (n <= 0) return;
        if (auto inode = socket_inode_of_link(std::string_view(link.data(), static_cast<std::size_t>(n))))
          p.socket_inodes.push_back(*inode);
      });
    }
    out.push_back(std::move(p));
  });
  return out;
}

}  // namespace lumivane
