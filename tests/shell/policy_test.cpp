// What the page may load, open and download.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/policy.h"

using namespace lumivane;

// Checks the rules for the addresses a page may load or open, and for the name, place and refusal
// of a download. The address and name tests are plain tables of inputs and answers. The last test
// needs folders that are read-only or full, so it forks a child, mounts a tmpfs that the rest of
// the system does not see, and reads the child's answer from a pipe. Where such a mount is not
// permitted, that test is skipped with the cause.
TEST(Policy, OnlyThePagesOwnOriginIsTheApp) {
  // After the host, the address may end or go on with "/", "?" or "#". Anything else, such as
  // ".evil", ":8080" or "x", makes it another origin that merely starts alike.
  for (const char* uri : {"lumivane://localhost", "lumivane://localhost/", "lumivane://localhost/index.html",
                          "lumivane://localhost/a/b?c#d", "lumivane://localhost?x", "lumivane://localhost#x"})
    EXPECT_TRUE(is_app_uri(uri)) << uri;
  for (const char* uri : {"lumivane://localhost.evil/", "lumivane://localhost:8080/", "lumivane://localhostx/",
                          "lumivane://other/", "LUMIVANE://localhost/", "http://localhost/", "", "lumivane:"})
    EXPECT_FALSE(is_app_uri(uri)) << uri;
}

TEST(Policy, FramesStayOnThePageOrItsOwnLocalDocuments) {
  // A blob address counts by the origin inside it, so the same blob id under https is refused
  // below. Of the about: addresses here, srcdoc passes and blank does not.
  for (const char* uri : {"lumivane://localhost/index.html", "about:srcdoc",
                          "blob:lumivane://localhost/6f1c", "data:text/plain,hi"})
    EXPECT_TRUE(is_page_local_uri(uri)) << uri;
  for (const char* uri : {"https://example.org/", "http://127.0.0.1:1420/", "file:///etc/passwd",
                          "blob:https://example.org/6f1c", "about:config", "javascript:alert(1)",
                          "about:blank"})
    EXPECT_FALSE(is_page_local_uri(uri)) << uri;
}

TEST(Policy, TheOpenerTakesWebMailAndPhoneAddressesOnly) {
  for (const char* url : {"https://core.telegram.org/api/obtaining_api_id", "http://example.org",
                          "mailto:desk@example.org", "tel:+351000000"})
    EXPECT_TRUE(opener_allows(url)) << url;
  // The scheme is matched in lower case and needs something after it, and a line break refuses the
  // whole address even when its first line would pass.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "HTTPS://example.org", "https://",
                          "ftp://example.org", "lumivane://localhost/", "smb://host/share", "",
                          "https://example.org/\nfile:///x", "mailto"})
    EXPECT_FALSE(opener_allows(url)) << url;
}

TEST(Policy, DownloadNamesBecomeOneSafeLeaf) {
  struct Case {
    std::string suggested, expected;
  } cases[] = {
      {"lumivane-Case one.json", "lumivane-Case one.json"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\evil.json", "evil.json"},
      {"a:b*c?d\"e<f>g|h.json", "a_b_c_d_e_f_g_h.json"},
      {std::string("line\nbreak\x01.json"), "line_break_.json"},
      {"..", "download"},
      {"", "download"},
      {"trailing. . ", "trailing"},
      {"caso-\xc3\xa1rvore.json", "caso-\xc3\xa1rvore.json"},
  };
  // The part after the last slash or backslash is kept, leading dots go, each forbidden or control
  // character becomes one underscore, and dots and blanks at the end are trimmed. If nothing is
  // left, as with "..", the name is "download".
  for (const auto& c : cases) EXPECT_EQ(safe_download_name(c.suggested), c.expected) << c.suggested;

  // A long name is cut on a character boundary.
  std::string long_name;
  for (int i = 0; i < 150; ++i) long_name += "\xc3\xa1";  // 300 bytes
  std::string cut = safe_download_name(long_name);
  EXPECT_EQ(cut.size(), 200u);
  EXPECT_EQ(cut, long_name.substr(0, 200));
  // One byte, then 99 letters of two bytes, makes 199; the next letter would end at byte 201, past
  // the limit of 200.
  EXPECT_EQ(safe_download_name("a" + long_name).size(), 199u);
}

// A case exported under a long title keeps its ".json": the title is what gets shorter, on a
// whole character, and the name still leaves room for " (n)" within a 255-byte file name.
TEST(Policy, ALongDownloadNameKeepsItsExtension) {
  auto repeat = [](const std::string& unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
  };
  struct Case {
    const char* what;
    std::string title;
    // "lumivane-" and ".json" take 14 of the 200 bytes, leaving 186. With "x" in front, 1 + 92 * 2
    // = 185. An accented "e" is 3 bytes, so 2 + 61 * 3 = 185. A joined emoji is 11 bytes and stays
    // whole, so 16 * 11 = 176. "x. " fills 186 exactly, but its last dot and blank are trimmed,
    // leaving 184.
    std::size_t kept;  // bytes of the title that stay
  } cases[] = {
      {"300 letters", repeat("a", 300), 186},
      {"150 accented letters", repeat("\xc3\xa1", 150), 186},
      {"one more byte before them", "x" + repeat("\xc3\xa1", 150), 185},
      {"letters and combining accents", "ab" + repeat("e\xcc\x81", 100), 185},
      {"emoji joined into one", repeat("\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb", 20), 176},
      {"dots and blanks where it is cut", repeat("x. ", 100), 184},
  };
  for (const auto& c : cases) {
    const std::string name = safe_download_name("lumivane-" + c.title + ".json");
    EXPECT_EQ(name, "lumivane-" + c.title.substr(0, c.kept) + ".json") << c.what;
    EXPECT_LE(name.size(), 200u) << c.what;
  }
  // Without a short extension, the name is cut as a whole.
  EXPECT_EQ(safe_download_name(repeat("a", 300) + ".extension-too-long"), repeat("a", 200));
  EXPECT_EQ(safe_download_name(repeat("a", 300)), repeat("a", 200));
  EXPECT_EQ(whole_characters("ab", 5), "ab");
  // The literal is split because "e" is a hex digit and would be read as part of the escape before
  // it. Four bytes hold one accented letter of three, and the second is not begun.
  EXPECT_EQ(whole_characters("e\xcc\x81" "e\xcc\x81", 4), "e\xcc\x81");
}

TEST(Policy, DownloadsNeverReplaceAFile) {
  auto dir = std::filesystem::temp_directory_path() / ("lumivane-policy-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The answer is just a free name and no file is made, so the test creates each one itself before
  // asking again. Numbering starts at 2.
  EXPECT_EQ(unique_path(dir, "case.json"), dir / "case.json");
  std::ofstream(dir / "case.json") << "{}";
  EXPECT_EQ(unique_path(dir, "case.json"), dir / "case (2).json");
  std::ofstream(dir / "case (2).json") << "{}";
  // An existence check that follows links would call this name free, as the link's target is
  // missing.
  std::filesystem::create_symlink(dir / "nowhere", dir / "case (3).json");  // a dangling link counts too
  EXPECT_EQ(unique_path(dir, "case.json"), dir / "case (4).json");
  std::filesystem::remove_all(dir);
}

namespace {

struct Outcome {
  bool ran = false;    // false: the child could not have mounts of its own, and `text` says why
  // What the body answered if it ran, else the step that failed.
  std::string text;
};

// Opens without creating. The text goes in a single write, since the kernel takes an id map only
// once.
void write_text(const char* file, const std::string& text) {
  const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

// Runs `body` in a child with mounts of its own (in a user namespace where not root) and answers
// what it answered. `body` gets a fresh folder, and a `mount` that puts a tmpfs there with the
// given flags and options.
Outcome with_private_mounts(
    const std::function<std::string(const std::filesystem::path&, const std::function<void(unsigned long, const char*)>&)>& body) {
  // mkdtemp writes the final name into this array, so it cannot be a constant string.
  char tmpl[] = "/tmp/lumivane-downloads-XXXXXX";
  if (!::mkdtemp(tmpl)) return {false, "no temporary folder"};
  const std::filesystem::path folder = tmpl;
  int out[2];
  if (::pipe(out) != 0) return {false, "no pipe"};
  // Read before the fork, because in a new user namespace the ids show as unmapped until the maps
  // are written.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    // Leaves with _exit, so the child does not run the exit handlers or flush the buffers it
    // inherited from the test program. Code 0 means the body ran, 2 that a step before it failed.
    auto finish = [&](int code, const std::string& text) {
      (void)!::write(out[1], text.data(), text.size());
      ::_exit(code);
    };
    if (uid != 0) {
      if (::unshare(CLONE_NEWUSER) != 0) finish(2, std::string("no user namespace: ") + std::strerror(errno));
      // An unprivileged process must deny setgroups before it may write its gid map. Both maps
      // then give the one id to itself.
      write_text("/proc/self/setgroups", "deny");
      write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
      write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    }
    // Comes after the user namespace, which gives a non-root child the right to mount.
    if (::unshare(CLONE_NEWNS) != 0) finish(2, std::string("no mount namespace: ") + std::strerror(errno));
    // Without this, the tmpfs could spread to the parent's mounts where "/" is shared.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      finish(2, std::string("mounts not private: ") + std::strerror(errno));
    auto mount = [&](unsigned long flags, const char* options) {
      // A failed mount ends the child here, so the body never goes on in the plain folder.
      if (::mount("tmpfs", folder.c_str(), "tmpfs", flags, options) != 0)
        finish(2, std::string("no tmpfs: ") + std::strerror(errno));
    };
    finish(0, body(folder, mount));
  }
  ::close(out[1]);
  Outcome outcome;
  char buffer[512];
  // Reads to the end before waiting, so a long answer cannot block the child on a full pipe. The
  // end comes once every write end is closed: the parent's above, the child's when it exits.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    outcome.text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::rmdir(folder.c_str());
  // A child ended by a signal has no exit code, so its partial text is replaced by its status.
  outcome.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!WIFEXITED(status)) outcome.text = "the child died: " + std::to_string(status);
  return outcome;
}

}  // namespace

// A download the folder refuses names the cause, as the memorandum's export does; a folder that
// takes the file names none and keeps nothing of the check.
TEST(Policy, AFolderThatRefusesADownloadSaysWhy) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> setup;  // runs after the mount
    unsigned long flags;
    std::string expected;
  } cases[] = {
      {"read-only", {}, MS_RDONLY, "Read-only file system (os error 30)"},
      {"full", [](const std::filesystem::path& folder) {
         std::ofstream filler(folder / "filler", std::ios::binary);
         const std::string block(4096, 'f');
         // Flushing makes each block reach the tmpfs, so the loop stops when the 64k are used up.
         while (filler.write(block.data(), block.size()) && filler.flush()) {}
       }, 0, "No space left on device (os error 28)"},
      {"writable and with room", {}, 0, ""},
  };
  for (const auto& c : cases) {
    // The body runs in the child, where a failed expectation would not reach this process, so its
    // findings travel back as text.
    Outcome o = with_private_mounts([&](const std::filesystem::path& folder, const auto& mount) {
      mount(c.flags, "size=64k");
      if (c.setup) c.setup(folder);
      std::string refusal = download_folder_refusal(folder, 3000);
      std::error_code ec;
      // Whatever the check leaves in the folder is added to the answer, so it fails the comparison
      // even when no refusal was given.
      for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().filename() != "filler") refusal += " | left behind: " + e.path().filename().string();
      return refusal;
    });
    if (!o.ran) GTEST_SKIP() << "a folder of its own cannot be mounted here (" << o.text << ")";
    EXPECT_EQ(o.text, c.expected) << c.what;
  }
  EXPECT_EQ(download_folder_refusal("/nonexistent-lumivane-folder", 1), "No such file or directory (os error 2)");
}
