// Where the save dialog opens when the page suggests only a file name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <glib.h>

#include "shell/plugins.h"
#include "shell/policy.h"

using namespace lumivane;
namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("lumivane-save-dialog-" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(SaveDialog, DocumentsWhenTheyExistElseHome) {
  TempDir tmp;
  fs::create_directories(tmp.path / "Documents");
  const std::string docs = (tmp.path / "Documents").string();
  const std::string home = tmp.path.string();
  const std::string missing = (tmp.path / "Gone").string();
  struct Case {
    const char* documents;
    const char* home;
    fs::path expected;
  } cases[] = {
      {docs.c_str(), home.c_str(), docs},
      {nullptr, home.c_str(), home},
      {"", home.c_str(), home},
      {missing.c_str(), home.c_str(), home},
      {docs.c_str(), nullptr, docs},
      {nullptr, nullptr, fs::path()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(default_save_folder(c.documents, c.home), c.expected)
        << (c.documents ? c.documents : "(none)") << " / " << (c.home ? c.home : "(none)");
  }
}

TEST(SaveDialog, ABareNameOpensInTheAnalystsDocumentsFolderNotTheWorkingFolder) {
  TempDir tmp;
  // This process's own home and XDG settings, read by GLib for the first time here.
  const fs::path home = tmp.path / "home";
  const fs::path docs = tmp.path / "Papers";
  fs::create_directories(home);
  fs::create_directories(tmp.path / "config");
  std::ofstream(tmp.path / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << docs.string() << "\"\n";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (tmp.path / "config").c_str(), 1);
  g_reload_user_special_dirs_cache();
  ASSERT_EQ(fs::path(g_get_home_dir()), home);

  // The documents folder is named but not made yet: home.
  EXPECT_EQ(save_dialog_folder(std::string("Lumivane-Brief-case.pdf")), home);
  fs::create_directories(docs);
  EXPECT_EQ(save_dialog_folder(std::string("Lumivane-Brief-case.pdf")), docs);
  EXPECT_EQ(save_dialog_folder(std::nullopt), docs);
  EXPECT_EQ(save_dialog_folder(std::string()), docs);
  // A suggestion with a folder that exists keeps it; one whose folder is gone does not.
  EXPECT_EQ(save_dialog_folder((home / "brief.pdf").string()), home);
  EXPECT_EQ(save_dialog_folder((tmp.path / "gone" / "brief.pdf").string()), docs);
  EXPECT_NE(save_dialog_folder(std::string("brief.pdf")), fs::current_path());
}
