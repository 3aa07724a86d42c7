/*
 * Sends commands by name through route_command and checks whether they are taken, what they answer
 * and, for write_export_file, what is left on disk. The helper call() turns the reply callback
 * into a future, so a test sees a finished Outcome even when the command runs on another thread.
 * Several tests change state of the whole process, such as the umask, the file-size limit, a
 * signal handler or an injected fault, and put it back before going on; they must not share a
 * process with tests running at the same moment. The last test reads Args directly, without the
 * router.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <set>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "router.h"
#include "test_support.h"
#include "util/files.h"

using namespace lumivane;

namespace {

// The answer is set only when the command was taken, so a test must be sure of that before it
// dereferences the answer.
struct Outcome {
  bool taken = false;
  std::optional<Result<Json>> answer;
};

// Blocks until the reply arrives, so a taken command that never answers hangs the test, and a
// second reply makes set_value throw. The promise is shared so that it lives as long as any copy
// of the callback. An untaken call is not waited for, since nothing would fulfil its promise.
Outcome call(const std::string& name, Json args) {
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto future = promise->get_future();
  CommandCall c{name, std::move(args), {}, [promise](Result<Json> r) { promise->set_value(std::move(r)); }};
  Outcome out;
  out.taken = route_command(c);
  if (out.taken) out.answer = future.get();
  return out;
}

TEST(Router, MatchesNamesExactly) {
  for (const char* name : {"Write_export_file", "write_export_file ", " write_export_file",
                           "write_export", "WRITE_EXPORT_FILE", ""}) {
    EXPECT_FALSE(call(name, Json::object()).taken) << "'" << name << "'";
  }
  EXPECT_EQ(command_not_found_text("nope"), "command nope not found");
}

// A call taken is answered exactly once, also when no thread can be had to run it.
TEST(Router, AnAsynchronousCommandWhoseThreadCannotStartIsAnswered) {
  fixtures::TempHome home;
  set_thread_start_fault_for_tests(true);
  Outcome out = call("load_integration_config", Json::object());
  // Cleared before the first assertion, because a failing ASSERT leaves the test at once and would
  // leave the fault on for later tests.
  set_thread_start_fault_for_tests(false);
  EXPECT_TRUE(out.taken);
  ASSERT_TRUE(out.answer.has_value());
  EXPECT_EQ(out.answer->ok() ? "<answered with a value>" : out.answer->error(),
            "failed to start the command load_integration_config: Resource temporarily unavailable");
  EXPECT_TRUE(call("load_integration_config", Json::object()).answer->ok()) << "threads again";
}

// insert() reports false in its second member for a name already seen, which points to the
// repeated entry.
TEST(Router, EveryNameIsUnique) {
  std::set<std::string> seen;
  for (const auto& spec : command_table()) EXPECT_TRUE(seen.insert(spec.name).second) << spec.name;
}

struct RefusalCase {
  const char* name;
  Json args;
  const char* key;
};

// Each case breaks one thing, and the message must name the argument at fault. 256 is one past the
// largest byte and follows a valid 1, so checking the first element alone would not do. When the
// arguments are no object at all, "path" is the one reported.
TEST(Router, RefusesBadExportArgumentsBeforeWriting) {
  fixtures::TempHome home;
  const std::string path = (home.path() / "out.pdf").string();
  const RefusalCase cases[] = {
      {"no path", Json{{"contents", Json::array()}}, "path"},
      {"path is a number", Json{{"path", 5}, {"contents", Json::array()}}, "path"},
      {"no contents", Json{{"path", path}}, "contents"},
      {"contents not an array", Json{{"path", path}, {"contents", "abc"}}, "contents"},
      {"256 in contents", Json{{"path", path}, {"contents", Json::array({1, 256})}}, "contents"},
      {"negative byte", Json{{"path", path}, {"contents", Json::array({-1})}}, "contents"},
      {"fraction byte", Json{{"path", path}, {"contents", Json::array({1.5})}}, "contents"},
      {"arguments not an object", Json::array(), "path"},
  };
  for (const auto& c : cases) {
    Outcome o = call("write_export_file", c.args);
    ASSERT_TRUE(o.taken) << c.name;
    ASSERT_FALSE(o.answer->ok()) << c.name;
    const std::string prefix = "invalid args `" + std::string(c.key) + "` for command `write_export_file`: ";
    EXPECT_EQ(o.answer->error().rfind(prefix, 0), 0u) << c.name << ": " << o.answer->error();
    EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
  }
}

TEST(Router, ExportWritesReplacesAndReportsSystemErrors) {
  fixtures::TempHome home;
  const auto path = home.path() / "brief.pdf";
  // The four numbers are the bytes of "%PDF". The unknown argument "extra" is ignored, and success
  // answers null.
  Outcome o = call("write_export_file", Json{{"path", path.string()}, {"contents", Json::array({37, 80, 68, 70})}, {"extra", 1}});
  ASSERT_TRUE(o.answer->ok()) << o.answer->error();
  EXPECT_TRUE(o.answer->value().is_null());
  EXPECT_EQ(fixtures::read_file(path), "%PDF");

  // An empty array is valid contents and replaces the file with an empty one.
  o = call("write_export_file", Json{{"path", path.string()}, {"contents", Json::array()}});
  ASSERT_TRUE(o.answer->ok());
  EXPECT_EQ(fixtures::read_file(path), "");

  // A missing parent folder is reported and not created.
  const auto missing = home.path() / "no-such-dir" / "x.pdf";
  o = call("write_export_file", Json{{"path", missing.string()}, {"contents", Json::array({1})}});
  ASSERT_FALSE(o.answer->ok());
  EXPECT_EQ(o.answer->error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));

  o = call("write_export_file", Json{{"path", home.path().string()}, {"contents", Json::array({1})}});
  ASSERT_FALSE(o.answer->ok());
  EXPECT_EQ(o.answer->error(), "Is a directory (os error 21)");
}

// Reads each character as unsigned: byte 0xE9 becomes 233, where a signed char would give -23 and
// be refused as no byte.
Json byte_array(const std::string& text) {
  Json out = Json::array();
  for (unsigned char c : text) out.push_back(c);
  return out;
}

// Sorted because directory iteration has no fixed order. Listing the whole folder also reveals a
// temporary file left beside the export.
std::vector<std::string> folder_entries(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A write the system stops part way (here the file-size limit, as a full disk would) leaves the
// earlier export whole and nothing beside it.
TEST(Router, AnExportThatCannotBeWrittenKeepsTheEarlierFile) {
  fixtures::TempHome home;
  const auto path = home.path() / "brief.pdf";
  const std::string earlier = "%PDF-1.4 earlier memorandum\n" + std::string(200, 'x') + "\n%%EOF\n";
  fixtures::write_file(path, earlier);

  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ ends the process; with the signal ignored, the write that passes the limit
  // fails with EFBIG, error 27.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Only the soft limit is lowered, since an ordinary process could not raise the hard one again.
  // At 16 bytes it stops the 64-byte export part way.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Outcome o = call("write_export_file", Json{{"path", path.string()}, {"contents", byte_array(std::string(64, 'n'))}});
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(o.answer->ok());
  EXPECT_EQ(o.answer->error(), "File too large (os error 27)");
  EXPECT_EQ(fixtures::read_file(path), earlier);
  EXPECT_EQ(folder_entries(home.path()), std::vector<std::string>{"brief.pdf"});

  // The same through the write seam, failing after some bytes.
  set_private_write_fault_for_tests(8);
  // There are 14 bytes to write, so the fault set at 8 strikes before the export is complete.
  o = call("write_export_file", Json{{"path", path.string()}, {"contents", byte_array("%PDF-1.7 newer")}});
  set_private_write_fault_for_tests(std::nullopt);
  ASSERT_FALSE(o.answer->ok());
  EXPECT_EQ(o.answer->error(), "No space left on device (os error 28)");
  EXPECT_EQ(fixtures::read_file(path), earlier);
  EXPECT_EQ(folder_entries(home.path()), std::vector<std::string>{"brief.pdf"});
}

TEST(Router, AnExportKeepsTheModeAndLinkOfWhatItReplaces) {
  fixtures::TempHome home;
  // A fixed mask makes the mode of a new file predictable: 0666 without 022 is 0644.
  const mode_t old_mask = ::umask(022);
  const auto fresh = home.path() / "fresh.pdf";
  ASSERT_TRUE(call("write_export_file", Json{{"path", fresh.string()}, {"contents", byte_array("a")}}).answer->ok());
  EXPECT_EQ(fixtures::file_mode(fresh), 0644u);

  const auto kept = home.path() / "kept.pdf";
  fixtures::write_file(kept, "old");
  ::chmod(kept.c_str(), 0640);
  ASSERT_TRUE(call("write_export_file", Json{{"path", kept.string()}, {"contents", byte_array("new")}}).answer->ok());
  EXPECT_EQ(fixtures::read_file(kept), "new");
  // 0640 differs from the 0644 a new file gets under this mask, so the mode must have come from
  // the replaced file.
  EXPECT_EQ(fixtures::file_mode(kept), 0640u);

  const auto link = home.path() / "link.pdf";
  // The export has to follow the link and replace its target; a rename onto the link's own path
  // would turn the link into a plain file and leave kept.pdf with the old text.
  std::filesystem::create_symlink(kept, link);
  ASSERT_TRUE(call("write_export_file", Json{{"path", link.string()}, {"contents", byte_array("via link")}}).answer->ok());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(fixtures::read_file(kept), "via link");
  EXPECT_EQ(folder_entries(home.path()), (std::vector<std::string>{"fresh.pdf", "kept.pdf", "link.pdf"}));
  ::umask(old_mask);
}

// What an export of `path` answers: "" when it was written, else its failure.
std::string export_answer(const std::filesystem::path& path) {
  Outcome o = call("write_export_file", Json{{"path", path.string()}, {"contents", byte_array("x")}});
  return o.answer->ok() ? "" : o.answer->error();
}

// A file its owner may not write is refused, though the folder would take a new file and a rename
// over it would succeed. Root may write anything, so as root the export runs in a child that has
// given up root for an ordinary user and group first.
TEST(Router, AnExportRefusesAFileItsUserMayNotWrite) {
  fixtures::TempHome home;
  const auto kept = home.path() / "kept.pdf";
  fixtures::write_file(kept, "as it was");
  ASSERT_EQ(::chmod(kept.c_str(), 0440), 0);
  std::string answer;
  if (::geteuid() != 0) {
    answer = export_answer(kept);
  } else {
    constexpr uid_t kUser = 65534;  // nobody
    constexpr gid_t kGroup = 65534;
    // The folder and the file are that user's own: only the file's mode stands in the way.
    ASSERT_EQ(::chown(home.path().c_str(), kUser, kGroup), 0);
    ASSERT_EQ(::chown(kept.c_str(), kUser, kGroup), 0);
    // The child sends its answer back as text through this pipe, because an assertion failing in
    // the child would not be recorded in the parent.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(out[0]);
      // _exit skips destructors and exit handlers; otherwise the child's copy of `home` could
      // clean up the folder the parent still checks. Code 0 means the text is the export's answer,
      // 2 that the surroundings do not allow the test, 3 that root could be regained.
      auto finish = [&](int code, const std::string& text) {
        (void)!::write(out[1], text.data(), text.size());
        ::_exit(code);
      };
      // The order matters: once setuid has given up root, the process may no longer change its
      // groups.
      if (::setgroups(0, nullptr) != 0 || ::setgid(kGroup) != 0 || ::setuid(kUser) != 0)
        finish(2, std::string("root could not be given up: ") + std::strerror(errno));
      if (::setuid(0) == 0 || ::geteuid() != kUser) finish(3, "root came back after it was given up");
      // A temporary folder below a directory this user cannot enter would also give "Permission
      // denied", and the test would pass for the wrong reason.
      if (::access(home.path().c_str(), W_OK | X_OK) != 0)
        finish(2, "the temporary folder " + home.path().string() + " is out of reach of uid 65534");
      finish(0, export_answer(kept));
    }
    ::close(out[1]);
    char buffer[512];
    // Reads to the end of the pipe before waiting, so a child with much to write cannot block. The
    // end arrives only because the parent has closed its own writing end.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      ASSERT_GT(n, 0);
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the unprivileged child died: " << status;
    // The surroundings, not the export, stood in the way, so the test is skipped with the child's
    // reason.
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << answer;
    ASSERT_EQ(WEXITSTATUS(status), 0) << answer;
  }
  EXPECT_EQ(answer, "Permission denied (os error 13)");
  EXPECT_EQ(fixtures::read_file(kept), "as it was");
  EXPECT_EQ(folder_entries(home.path()), std::vector<std::string>{"kept.pdf"});
}

// An explicit null counts as absent, while a value of the wrong type or range is an error and not
// an empty result. The value of "big" is 2^32, one more than a u32 can hold.
TEST(Args, ReadsOptionalValuesAndRanges) {
  Json a = {{"limit", 20}, {"neg", -1}, {"big", 4294967296ULL}, {"nul", nullptr}, {"s", 3}};
  Args args("telegram_list_dialogs", a);
  EXPECT_EQ(args.optional_u32("limit").value(), 20u);
  EXPECT_EQ(args.optional_u32("absent").value(), std::nullopt);
  EXPECT_EQ(args.optional_u32("nul").value(), std::nullopt);
  EXPECT_EQ(args.optional_u32("neg").error(),
            "invalid args `neg` for command `telegram_list_dialogs`: invalid value: integer `-1`, expected u32");
  EXPECT_FALSE(args.optional_u32("big").ok());
  EXPECT_FALSE(args.optional_string("s").ok());
  EXPECT_EQ(args.optional_string("nul").value(), std::nullopt);
  EXPECT_TRUE(args.any("absent").is_null());
}

}  // namespace
