#include <gtest/gtest.h>

#include <future>
#include <set>

#include "router.h"
#include "test_support.h"

using namespace lumivane;

namespace {

struct Outcome {
  bool taken = false;
  std::optional<Result<Json>> answer;
};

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
  set_thread_start_fault_for_tests(false);
  EXPECT_TRUE(out.taken);
  ASSERT_TRUE(out.answer.has_value());
  EXPECT_EQ(out.answer->ok() ? "<answered with a value>" : out.answer->error(),
            "failed to start the command load_integration_config: Resource temporarily unavailable");
  EXPECT_TRUE(call("load_integration_config", Json::object()).answer->ok()) << "threads again";
}

TEST(Router, EveryNameIsUnique) {
  std::set<std::string> seen;
  for (const auto& spec : command_table()) EXPECT_TRUE(seen.insert(spec.name).second) << spec.name;
}

struct RefusalCase {
  const char* name;
  Json args;
  const char* key;
};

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
  Outcome o = call("write_export_file", Json{{"path", path.string()}, {"contents", Json::array({37, 80, 68, 70})}, {"extra", 1}});
  ASSERT_TRUE(o.answer->ok()) << o.answer->error();
  EXPECT_TRUE(o.answer->value().is_null());
  EXPECT_EQ(fixtures::read_file(path), "%PDF");

  o = call("write_export_file", Json{{"path", path.string()}, {"contents", Json::array()}});
  ASSERT_TRUE(o.answer->ok());
  EXPECT_EQ(fixtures::read_file(path), "");

  const auto missing = home.path() / "no-such-dir" / "x.pdf";
  o = call("write_export_file", Json{{"path", missing.string()}, {"contents", Json::array({1})}});
  ASSERT_FALSE(o.answer->ok());
  EXPECT_EQ(o.answer->error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));

  o = call("write_export_file", Json{{"path", home.path().string()}, {"contents", Json::array({1})}});
  ASSERT_FALSE(o.answer->ok());
  EXPECT_EQ(o.answer->error(), "Is a directory (os error 21)");
}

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
