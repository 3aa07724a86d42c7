// What the page may load, open and download.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/policy.h"

using namespace lumivane;

TEST(Policy, OnlyThePagesOwnOriginIsTheApp) {
  for (const char* uri : {"lumivane://localhost", "lumivane://localhost/", "lumivane://localhost/index.html",
                          "lumivane://localhost/a/b?c#d", "lumivane://localhost?x", "lumivane://localhost#x"})
    EXPECT_TRUE(is_app_uri(uri)) << uri;
  for (const char* uri : {"lumivane://localhost.evil/", "lumivane://localhost:8080/", "lumivane://localhostx/",
                          "lumivane://other/", "LUMIVANE://localhost/", "http://localhost/", "", "lumivane:"})
    EXPECT_FALSE(is_app_uri(uri)) << uri;
}

TEST(Policy, FramesStayOnThePageOrItsOwnLocalDocuments) {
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
  for (const auto& c : cases) EXPECT_EQ(safe_download_name(c.suggested), c.expected) << c.suggested;

  // A long name is cut on a character boundary.
  std::string long_name;
  for (int i = 0; i < 150; ++i) long_name += "\xc3\xa1";  // 300 bytes
  std::string cut = safe_download_name(long_name);
  EXPECT_EQ(cut.size(), 200u);
  EXPECT_EQ(cut, long_name.substr(0, 200));
  EXPECT_EQ(safe_download_name("a" + long_name).size(), 199u);
}

TEST(Policy, DownloadsNeverReplaceAFile) {
  auto dir = std::filesystem::temp_directory_path() / ("lumivane-policy-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  EXPECT_EQ(unique_path(dir, "case.json"), dir / "case.json");
  std::ofstream(dir / "case.json") << "{}";
  EXPECT_EQ(unique_path(dir, "case.json"), dir / "case (2).json");
  std::ofstream(dir / "case (2).json") << "{}";
  std::filesystem::create_symlink(dir / "nowhere", dir / "case (3).json");  // a dangling link counts too
  EXPECT_EQ(unique_path(dir, "case.json"), dir / "case (4).json");
  std::filesystem::remove_all(dir);
}
