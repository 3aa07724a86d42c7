// The one-shot Telegram commands and their bridge runs, through lumivane-invoke and the fake bridge.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "router.h"
#include "telegram_support.h"

using namespace lumivane;
using fixtures::FakeBridge;

namespace {

// The UTF-8 bytes of U+2014, written out so that the expected text does not depend on how the
// compiler reads the source. It stands between the JSON parser's message and the offending line.
const std::string kEmDash = "\xE2\x80\x94";

// telegram_join_chat takes its fields inside one `request` record, unlike telegram_status, which
// takes its credentials side by side at the top level.
Json join_args(const std::string& target = "@news") {
  return Json{{"request", {{"target", target}, {"apiId", "12345"}, {"apiHash", "abcdef"}}}};
}

struct ReplyCase {
  const char* name;
  std::string out;
  std::string err;
  int exit_code;
  // Left unset, it makes the case expect a failure. Json(nullptr) is a set value and expects a
  // success whose answer is null.
  std::optional<Json> value = {};  // the answer, or else the failure:
  std::string error = {};          // its whole text, or its beginning when `error_end` is set
  std::optional<std::string> error_end = {};
};

TEST(TelegramBridgeReply, LastLineDecidesTheAnswer) {
  // One MiB is far more than a Linux pipe holds by default, so a runner that did not drain
  // standard error while waiting for the reply would leave the bridge stuck in its write.
  const std::string big_stderr(1 << 20, 'x');
  // Success depends on `ok` being the boolean true in the last line; the exit status does not
  // count. One line end is dropped before that line is taken, so "{\"ok\":true}\n\n" leaves an
  // empty last line and fails as JSON, although a good reply stands above it. Output that is blank
  // throughout is caught earlier and reported with the standard error text. A code is put before
  // the error only when it is a plain name of at most 40 characters; otherwise it is dropped and
  // the error kept.
  const ReplyCase cases[] = {
      {"progress lines then the reply", "connecting\nworking\n{\"ok\":true,\"data\":{\"id\":\"-100\"}}\n",
       "", 0, Json{{"id", "-100"}}},
      {"CRLF line ends", "connecting\r\n{\"ok\":true,\"data\":[1,2]}\r\n", "", 0, Json::array({1, 2})},
      {"unterminated last line", "connecting\n{\"ok\":true,\"data\":7}", "", 0, 7},
      {"surrounding blanks", "  {\"ok\": true, \"data\": \"x\"}  \n", "", 0, "x"},
      {"ok without data", "{\"ok\":true}\n", "", 0, Json(nullptr)},
      {"a key met twice takes its later value", "{\"ok\":false,\"ok\":true,\"data\":1,\"data\":2}\n", "", 0, 2},
      {"exit status 1 with ok", "{\"ok\":true,\"data\":1}\n", "", 1, 1},
      {"invalid UTF-8 becomes U+FFFD", "{\"ok\":true,\"data\":\"a\xFF" "b\"}\n", "", 0, "a\xEF\xBF\xBD" "b"},
      {"a flood on standard error", "{\"ok\":true,\"data\":2}\n", big_stderr, 0, 2},
      {"ok false with its error", "{\"ok\":false,\"error\":\"FLOOD_WAIT_30\"}\n", "", 0, {},
       "FLOOD_WAIT_30"},
      {"ok false with an empty error", "{\"ok\":false,\"error\":\"\"}\n", "", 0, {}, ""},
      // A refusal the bridge names leads its text with the name, for the page to say in its language.
      {"a refusal with its code", "{\"ok\":false,\"error\":\"Enter the login code\",\"code\":\"code-missing\"}\n", "", 1,
       {}, "[telegram:code-missing] Enter the login code"},
      {"a code that is no plain name", "{\"ok\":false,\"error\":\"x\",\"code\":\"a] [telegram:b\"}\n", "", 1, {}, "x"},
      {"a code that is not text", "{\"ok\":false,\"error\":\"x\",\"code\":7}\n", "", 1, {}, "x"},
      {"a code past 40 characters", "{\"ok\":false,\"error\":\"x\",\"code\":\"" + std::string(41, 'a') + "\"}\n", "", 1,
       {}, "x"},
      {"a code beside a success", "{\"ok\":true,\"data\":3,\"code\":\"phone-invalid\"}\n", "", 0, 3},
      {"error that is not text", "{\"ok\":false,\"error\":42}\n", "", 0, {}, "Telegram bridge error"},
      {"ok the word true", "{\"ok\":\"true\",\"data\":{}}\n", "", 0, {}, "Telegram bridge error"},
      {"ok the number 1", "{\"ok\":1,\"data\":{}}\n", "", 0, {}, "Telegram bridge error"},
      {"an array", "[true]\n", "", 0, {}, "Telegram bridge error"},
      {"a number", "5\n", "", 0, {}, "Telegram bridge error"},
      {"empty output with standard error", " \n\n", "boom\n", 1, {},
       "Telegram bridge empty output: boom\n"},
      {"empty output, empty standard error", "", "", 0, {}, "Telegram bridge empty output: "},
      {"reply then an empty line", "{\"ok\":true}\n\n", "", 0, {}, "Invalid JSON from bridge: ",
       " " + kEmDash + " "},
      {"reply then a line of blanks", "{\"ok\":true}\n   \n", "", 0, {},
       "Invalid JSON from bridge: ", " " + kEmDash + " "},
      {"text after the reply", "{\"ok\":true} done\n", "", 0, {}, "Invalid JSON from bridge: ",
       " " + kEmDash + " {\"ok\":true} done"},
      {"text that is not JSON", "{\"ok\":true}\nTraceback: boom  \n", "", 0, {},
       "Invalid JSON from bridge: ", " " + kEmDash + " Traceback: boom"},
  };
  for (const auto& c : cases) {
    FakeBridge fake;
    fake.reply("join", c.out, "", c.exit_code);
    fake.set("join.stderr-bytes", "0");
    fake.set("join.stderr", c.err);
    Json answer = fake.call("telegram_join_chat", join_args());
    if (c.value) {
      ASSERT_EQ(answer["ok"], true) << c.name << ": " << answer.dump();
      EXPECT_EQ(answer["value"], *c.value) << c.name;
      continue;
    }
    ASSERT_EQ(answer["ok"], false) << c.name << ": " << answer.dump();
    const std::string e = answer["error"];
    // Without an ending to look for, the whole message is fixed and must match exactly, which also
    // covers the case of an empty error.
    if (!c.error_end) {
      EXPECT_EQ(e, c.error) << c.name;
      continue;
    }
    // The middle of such a message is the JSON parser's own wording, so the test pins just the
    // beginning and the end.
    EXPECT_EQ(e.rfind(c.error, 0), 0u) << c.name << ": " << e;
    // The length is compared first, because the subtraction is unsigned and would wrap round to a
    // huge offset for a message shorter than its expected end.
    EXPECT_TRUE(e.size() >= c.error_end->size() &&
                e.compare(e.size() - c.error_end->size(), c.error_end->size(), *c.error_end) == 0)
        << c.name << ": " << e;
  }
}

// A run's output is read whole but kept only up to a bound: a reply past it fails the command
// instead of growing the program, and standard error keeps only its end (where a failure says why).
TEST(TelegramBridgeReply, OutputIsBounded) {
  const std::string progress = std::string(1000, 'p') + "\n";
  // Gives whole progress lines until at least `bytes` are reached, so the result may run over by
  // up to 1000 bytes; the reserve covers that. For 12 MiB it takes 12571 lines of 1001 bytes,
  // 12583571 in all. Ending on a line break matters, as the reply appended afterwards must start a
  // line of its own.
  auto lines = [&](std::size_t bytes) {
    std::string text;
    text.reserve(bytes + progress.size());
    while (text.size() < bytes) text += progress;
    return text;
  };
  // The last line alone is 2 MiB, so the test also covers a reply that is itself large and not
  // just the progress before it.
  const std::string big_reply = "{\"ok\":true,\"data\":\"" + std::string(2u << 20, 'h') + "\"}\n";
  struct Case {
    const char* name;
    std::string out;
    std::size_t stderr_bytes;
    std::string err_tail;
    bool ok;
  };
  const Case cases[] = {
      {"a long reply well under the bound", lines(12u << 20) + big_reply, 0, "", true},
      {"output past the bound", lines(17u << 20) + "{\"ok\":true,\"data\":1}\n", 0, "", false},
      {"a flood of standard error before an empty reply", "", 20u << 20, "Traceback: the end\n", false},
  };
  // The first case adds up to about 14 MiB, under the 16 MiB bound. The second passes the bound at
  // 17 MiB and must fail even though its last line is a valid reply. The third leaves standard
  // output empty, which brings the standard error text into the message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBridge fake;
    fake.reply("join", c.out, c.err_tail);
    fake.set("join.stderr-bytes", std::to_string(c.stderr_bytes));
    Json answer = fake.call("telegram_join_chat", join_args());
    // The dump is cut to 200 characters, or a failed case could print megabytes.
    ASSERT_EQ(answer["ok"], c.ok) << answer.dump().substr(0, 200);
    if (c.ok) {
      EXPECT_EQ(answer["value"].get<std::string>().size(), 2u << 20);
      continue;
    }
    const std::string e = answer["error"];
    // Of the two failing cases, the one without a standard error flood is the one whose output is
    // too large.
    if (c.stderr_bytes == 0) {
      EXPECT_EQ(e, "Telegram bridge reply too large: more than 16 MiB");
    } else {
      // The message goes straight from its prefix to the filler, and the distinct last line is
      // found at the end: what was dropped is the front of the flood.
      EXPECT_EQ(e.rfind("Telegram bridge empty output: x", 0), 0u);
      // 64 KiB of kept text plus 64 bytes of room for the prefix, which takes 30 of them.
      EXPECT_LE(e.size(), (64u << 10) + 64) << "only the end of standard error is kept";
      EXPECT_EQ(e.substr(e.size() - c.err_tail.size()), c.err_tail);
    }
  }
}

struct LineCase {
  const char* name;
  std::string cmd;
  Json args;
  // The first element is the verb, which the test also uses to choose the reply that the fake
  // bridge gives.
  std::vector<std::string> argv;  // after the script path
};

TEST(TelegramBridgeRun, CommandLinesCarryEveryValueAsOneArgument) {
  // A missing limit and a null one both take the default, 50 for dialogs and 40 for history, while
  // 0 is a real value and is passed on. 4294967295 is the largest limit a 32-bit unsigned number
  // holds. In the array form the fields go by position, for history the chat id, limit, API id and
  // API hash. Unknown fields such as `extra` are ignored, and blanks and empty texts arrive as
  // they were given.
  const LineCase cases[] = {
      {"status", "telegram_status", Json{{"apiId", "1"}, {"apiHash", "h"}}, {"status"}},
      {"send code", "telegram_send_code",
       Json{{"request", {{"phone", "+1"}, {"apiId", "1"}, {"apiHash", "h"}}}}, {"send-code"}},
      {"sign in", "telegram_sign_in",
       Json{{"request", {{"phone", "+44 7700"}, {"code", "12345"}, {"phoneCodeHash", "a b"},
                         {"apiId", "1"}, {"apiHash", "h"}, {"extra", 1}}}},
       {"sign-in", "--phone-code-hash", "a b"}},
      {"dialogs, default limit", "telegram_list_dialogs", Json{{"apiId", "1"}, {"apiHash", "h"}},
       {"list-dialogs", "--limit", "50"}},
      {"dialogs, null limit", "telegram_list_dialogs",
       Json{{"apiId", "1"}, {"apiHash", "h"}, {"limit", nullptr}}, {"list-dialogs", "--limit", "50"}},
      {"dialogs, limit 0", "telegram_list_dialogs", Json{{"apiId", "1"}, {"apiHash", "h"}, {"limit", 0}},
       {"list-dialogs", "--limit", "0"}},
      {"dialogs, largest limit", "telegram_list_dialogs",
       Json{{"apiId", "1"}, {"apiHash", "h"}, {"limit", 4294967295u}},
       {"list-dialogs", "--limit", "4294967295"}},
      {"join, blanks kept", "telegram_join_chat",
       Json{{"request", {{"target", " @news "}, {"apiId", "1"}, {"apiHash", "h"}}}},
       {"join", "--target", " @news "}},
      {"join, empty target", "telegram_join_chat",
       Json{{"request", {{"target", ""}, {"apiId", "1"}, {"apiHash", "h"}}}}, {"join", "--target", ""}},
      {"history, default limit", "telegram_fetch_history",
       Json{{"request", {{"chatId", "-1001234"}, {"apiId", "1"}, {"apiHash", "h"}}}},
       {"history", "--chat-id", "-1001234", "--limit", "40"}},
      {"history, the page's limit", "telegram_fetch_history",
       Json{{"request", {{"chatId", "42"}, {"limit", 50}, {"apiId", "1"}, {"apiHash", "h"}}}},
       {"history", "--chat-id", "42", "--limit", "50"}},
      {"history, array form", "telegram_fetch_history",
       Json{{"request", Json::array({"-5", nullptr, "1", "h"})}},
       {"history", "--chat-id", "-5", "--limit", "40"}},
  };
  for (const auto& c : cases) {
    FakeBridge fake;
    fake.reply(c.argv[0], "{\"ok\":true,\"data\":null}\n");
    Json answer = fake.call(c.cmd, c.args);
    EXPECT_EQ(answer["ok"], true) << c.name << ": " << answer.dump();
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u) << c.name;
    // Comparing the whole list also shows what is absent: the credentials, the phone number and
    // the login code must not appear among the arguments.
    EXPECT_EQ(calls[0]["argv"], Json(c.argv)) << c.name;
    // Standard input is empty: the bridge cannot take the program's own input.
    EXPECT_EQ(calls[0]["stdin"], "/dev/null") << c.name;
    EXPECT_EQ(calls[0]["executable"],
              (FakeBridge::project() / "scripts/telegram/.venv/bin/python3").string())
        << c.name;
  }
}

TEST(TelegramBridgeRun, CredentialsAlwaysTravelInTheEnvironment) {
  FakeBridge fake;
  fake.reply("list-dialogs", "{\"ok\":true,\"data\":{\"dialogs\":[]}}\n");
  // Both calls go through one program that was itself started with old credentials in its
  // environment. The first call passes empty texts, which must replace the inherited values;
  // treating empty as "not given" would let "stale" through to the bridge.
  auto out = fake.invoke(
      {Json{{"cmd", "telegram_list_dialogs"}, {"args", {{"apiId", ""}, {"apiHash", ""}}}},
       Json{{"cmd", "telegram_list_dialogs"}, {"args", {{"apiId", "777"}, {"apiHash", "secret"}}}}},
      FakeBridge::project(), {{"TELEGRAM_API_ID", "stale"}, {"TELEGRAM_API_HASH", "stale"}});
  ASSERT_EQ(fixtures::answers(out).size(), 2u);
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  // An empty credential still starts the bridge for this command, whereas telegram_status answers
  // without a run.
  EXPECT_EQ(calls[0]["apiId"], "");
  EXPECT_EQ(calls[0]["apiHash"], "");
  EXPECT_EQ(calls[1]["apiId"], "777");
  EXPECT_EQ(calls[1]["apiHash"], "secret");
  for (const Json& c : calls) {
    for (const Json& a : c["argv"]) EXPECT_EQ(a.get<std::string>().find("secret"), std::string::npos);
  }
}

struct SecretCase {
  const char* name;
  std::string cmd;
  Json args;
  Json phone, code;  // what the bridge finds in its environment (null: unset)
};

// The phone number and the login code reach the bridge in its environment: its command line is
// in the process list, readable by every user of the machine.
TEST(TelegramBridgeRun, SignInSecretsStayOffTheCommandLine) {
  // An empty phone must arrive as a variable that is set but empty, and null stands for one that
  // is not set at all. The array form is included because it reaches the same fields by position
  // instead of by name.
  const SecretCase cases[] = {
      {"send code", "telegram_send_code",
       Json{{"request", {{"phone", "+44 7700 900123"}, {"apiId", "1"}, {"apiHash", "h"}}}}, "+44 7700 900123", nullptr},
      {"send code, empty phone", "telegram_send_code",
       Json{{"request", {{"phone", ""}, {"apiId", "1"}, {"apiHash", "h"}}}}, "", nullptr},
      {"sign in", "telegram_sign_in",
       Json{{"request", {{"phone", "+44 7700 900123"}, {"code", "24680"}, {"phoneCodeHash", "hash-x"},
                         {"apiId", "1"}, {"apiHash", "h"}}}},
       "+44 7700 900123", "24680"},
      {"sign in, array form", "telegram_sign_in", Json{{"request", Json::array({"+1555", "97531", "hash", "1", "h"})}},
       "+1555", "97531"},
      // Nothing stale from the program's own environment reaches another verb.
      {"dialogs", "telegram_list_dialogs", Json{{"apiId", "1"}, {"apiHash", "h"}}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    FakeBridge fake;
    // The case names a command and not its verb, so a reply is prepared for each verb that these
    // cases can lead to.
    for (const char* verb : {"send-code", "sign-in", "list-dialogs"}) fake.reply(verb, "{\"ok\":true,\"data\":null}\n");
    // The old values are distinct from those in the cases, so an inherited variable that was
    // neither replaced nor removed shows up in the comparisons below.
    auto out = fixtures::answers(fake.invoke({Json{{"cmd", c.cmd}, {"args", c.args}}}, FakeBridge::project(),
                                             {{"TELEGRAM_PHONE", "+0 stale"}, {"TELEGRAM_LOGIN_CODE", "00000"}}));
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out[0]["ok"], true) << c.name << ": " << out[0].dump();
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0]["phone"], c.phone) << c.name;
    EXPECT_EQ(calls[0]["loginCode"], c.code) << c.name;
    // The whole command line as the process list shows it.
    ASSERT_GE(calls[0]["cmdline"].size(), 3u) << c.name;
    for (const Json& arg : calls[0]["cmdline"]) {
      const std::string a = arg.get<std::string>();
      for (const Json& secret : {c.phone, c.code}) {
        // Null has no text to search for, and an empty text is found at position 0 of any string,
        // so the check would fail for a case that is in order.
        if (secret.is_string() && !secret.get<std::string>().empty()) {
          EXPECT_EQ(a.find(secret.get<std::string>()), std::string::npos) << c.name << ": " << a;
        }
      }
      // The option names are refused as well, which covers the cases where the value is empty and
      // a search for it would show nothing.
      EXPECT_NE(a, "--phone") << c.name;
      EXPECT_NE(a, "--code") << c.name;
    }
  }
}

struct RefusalCase {
  const char* name;
  std::string cmd;
  Json args;
  // Commands that take a `request` record name that record here even when a field inside it is at
  // fault; the field then appears in the reason. Commands with top-level arguments name the
  // argument itself.
  std::string key;     // the argument named
  std::string reason;  // a piece of the reader's message
};

TEST(TelegramBridgeRun, BadArgumentsAreRefusedBeforeAnythingRuns) {
  const Json creds{{"apiId", "1"}, {"apiHash", "h"}};
  // The limits -1, 2.5 and 4294967296 (2^32) each miss the 32-bit unsigned range in a different
  // way, and text is not converted to a number. An array must match the number of fields:
  // send-code has three, so four values give "invalid length 4". The strings with a NUL are built
  // with an explicit length, 9 for the join target, because construction from a plain literal
  // would stop at the NUL and the case would test nothing.
  const RefusalCase cases[] = {
      {"chat id as a number", "telegram_fetch_history",
       Json{{"request", {{"chatId", -100123}, {"apiId", "1"}, {"apiHash", "h"}}}}, "request", "integer"},
      {"limit -1", "telegram_list_dialogs", Json{{"apiId", "1"}, {"apiHash", "h"}, {"limit", -1}}, "limit", "u32"},
      {"limit 2.5", "telegram_list_dialogs", Json{{"apiId", "1"}, {"apiHash", "h"}, {"limit", 2.5}}, "limit", "u32"},
      {"limit 2^32", "telegram_list_dialogs",
       Json{{"apiId", "1"}, {"apiHash", "h"}, {"limit", 4294967296ull}}, "limit", "u32"},
      {"limit as text", "telegram_list_dialogs", Json{{"apiId", "1"}, {"apiHash", "h"}, {"limit", "50"}},
       "limit", "u32"},
      {"history limit too large", "telegram_fetch_history",
       Json{{"request", {{"chatId", "1"}, {"limit", 4294967296ull}, {"apiId", "1"}, {"apiHash", "h"}}}},
       "request", "u32"},
      {"no request at all", "telegram_send_code", Json::object(), "request",
       "command telegram_send_code missing required key request"},
      {"no target, nor credentials", "telegram_join_chat", Json{{"request", Json::object()}}, "request",
       "missing field `target`"},
      {"empty history request", "telegram_fetch_history", Json{{"request", Json::object()}}, "request",
       "missing field `chatId`"},
      {"code null", "telegram_sign_in",
       Json{{"request", {{"phone", "1"}, {"code", nullptr}, {"phoneCodeHash", "x"}, {"apiId", "1"}, {"apiHash", "h"}}}},
       "request", "null"},
      {"code a number", "telegram_sign_in",
       Json{{"request", {{"phone", "1"}, {"code", 12345}, {"phoneCodeHash", "x"}, {"apiId", "1"}, {"apiHash", "h"}}}},
       "request", "integer"},
      {"no phone code hash", "telegram_sign_in",
       Json{{"request", {{"phone", "1"}, {"code", "2"}, {"apiId", "1"}, {"apiHash", "h"}}}}, "request",
       "missing field `phoneCodeHash`"},
      {"api id as a number", "telegram_send_code",
       Json{{"request", {{"phone", "1"}, {"apiId", 1}, {"apiHash", "h"}}}}, "request", "integer"},
      {"array of the wrong length", "telegram_send_code",
       Json{{"request", Json::array({"1", "2", "3", "4"})}}, "request", "invalid length 4"},
      {"status without apiHash", "telegram_status", Json{{"apiId", "1"}}, "apiHash", "apiHash"},
      {"dialogs with apiId null", "telegram_list_dialogs", Json{{"apiId", nullptr}, {"apiHash", "h"}},
       "apiId", "null"},
      {"request not a record", "telegram_join_chat", Json{{"request", "@news"}}, "request", "string"},
      // A NUL would cut the value short on the bridge's command line or in its environment.
      {"NUL in a join target", "telegram_join_chat",
       Json{{"request", {{"target", std::string("@a\0--evil", 9)}, {"apiId", "1"}, {"apiHash", "h"}}}}, "request",
       "`target` holds a NUL character"},
      {"NUL in a phone code hash", "telegram_sign_in",
       Json{{"request", Json::array({"1", "2", std::string("x\0y", 3), "1", "h"})}}, "request",
       "`phoneCodeHash` holds a NUL character"},
      {"NUL in the API hash", "telegram_list_dialogs", Json{{"apiId", "1"}, {"apiHash", std::string("h\0", 2)}},
       "apiHash", "`apiHash` holds a NUL character"},
  };
  for (const auto& c : cases) {
    FakeBridge fake;
    Json answer = fake.call(c.cmd, c.args);
    ASSERT_EQ(answer["ok"], false) << c.name;
    const std::string e = answer["error"];
    // Key and command are checked in their fixed places, and the reason may stand anywhere after
    // them, since its wording comes partly from the argument reader.
    EXPECT_EQ(e.rfind("invalid args `" + c.key + "` for command `" + c.cmd + "`: ", 0), 0u) << c.name << ": " << e;
    EXPECT_NE(e.find(c.reason), std::string::npos) << c.name << ": " << e;
    // An error alone could also come from a bridge that ran and failed, so the empty call list is
    // what proves that the refusal came first.
    EXPECT_TRUE(fake.calls().empty()) << c.name;
  }
}

struct StatusCase {
  const char* name;
  std::string data;  // the reply's `data`, as JSON text
  Json expected;
};

TEST(TelegramStatus, ReadsOnlyWellTypedValues) {
  // The four keys are present in each answer: a value that is missing or of the wrong type turns
  // into false or null instead of being left out.
  const Json nulls{{"authorized", false}, {"username", nullptr}, {"firstName", nullptr}, {"phone", nullptr}};
  // Values are judged one by one and are not converted: "true" and 1 do not count as authorized,
  // and in the mixed case the number given as username becomes null while "Bo" beside it is kept.
  // A `me` that is no record loses the names but leaves `authorized` as it was.
  const StatusCase cases[] = {
      {"signed in", R"({"authorized":true,"me":{"username":"ana","firstName":"Ana","phone":"447700"}})",
       Json{{"authorized", true}, {"username", "ana"}, {"firstName", "Ana"}, {"phone", "447700"}}},
      {"authorized without me", R"({"authorized":true})",
       Json{{"authorized", true}, {"username", nullptr}, {"firstName", nullptr}, {"phone", nullptr}}},
      {"authorized as text", R"({"authorized":"true","me":null})", nulls},
      {"authorized as 1", R"({"authorized":1})", nulls},
      {"mixed me", R"({"authorized":false,"me":{"username":5,"firstName":"Bo"}})",
       Json{{"authorized", false}, {"username", nullptr}, {"firstName", "Bo"}, {"phone", nullptr}}},
      {"me a string", R"({"authorized":true,"me":"ana"})",
       Json{{"authorized", true}, {"username", nullptr}, {"firstName", nullptr}, {"phone", nullptr}}},
      {"me an array", R"({"me":["ana"]})", nulls},
      {"data null", "null", nulls},
      {"data an array", "[1]", nulls},
  };
  for (const auto& c : cases) {
    FakeBridge fake;
    // The data is pasted in as JSON text, which lets a case send null or an array where a record
    // is expected.
    fake.reply("status", "{\"ok\":true,\"data\":" + c.data + "}\n");
    Json answer = fake.call("telegram_status", Json{{"apiId", "1"}, {"apiHash", "h"}});
    ASSERT_EQ(answer["ok"], true) << c.name;
    EXPECT_EQ(answer["value"], c.expected) << c.name;
  }

  // A bridge that reports failure is a failed command with the bridge's own text, and not an
  // answer of "not authorized".
  FakeBridge fake;
  fake.reply("status", "{\"ok\":false,\"error\":\"AUTH_KEY_UNREGISTERED\"}\n");
  EXPECT_EQ(fake.call("telegram_status", Json{{"apiId", "1"}, {"apiHash", "h"}})["error"],
            "AUTH_KEY_UNREGISTERED");
}

TEST(TelegramStatus, EmptyCredentialAnswersWithoutARun) {
  const Json nulls{{"authorized", false}, {"username", nullptr}, {"firstName", nullptr}, {"phone", nullptr}};
  FakeBridge fake;
  // The prepared reply says authorized, so an answer of false cannot have come from the bridge.
  fake.reply("status", "{\"ok\":true,\"data\":{\"authorized\":true}}\n");
  for (const Json& args : {Json{{"apiId", ""}, {"apiHash", "h"}}, Json{{"apiId", "1"}, {"apiHash", ""}}}) {
    Json answer = fake.call("telegram_status", args);
    EXPECT_EQ(answer["value"], nulls) << args.dump();
  }
  EXPECT_TRUE(fake.calls().empty());
  // The record's keys come in declared order.
  std::optional<Result<OrderedJson>> routed;
  // Goes to the router directly, not through the invoked program, so that the record can be looked
  // at as OrderedJson before anything else prints or parses it.
  CommandCall call{"telegram_status", Json{{"apiId", ""}, {"apiHash", ""}}, {},
                   [&](Result<OrderedJson> r) { routed = std::move(r); }};
  ASSERT_TRUE(route_command(call));
  // The answer comes through the callback, which may run after route_command has returned. The
  // loop allows it 500 waits of 10 ms, about 5 seconds, and the next assertion reports a callback
  // that did not come.
  for (int i = 0; i < 500 && !routed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(routed && routed->ok());
  // Comparing the text and not the values is what makes the order of the keys count.
  EXPECT_EQ(routed->value().dump(), R"({"authorized":false,"username":null,"firstName":null,"phone":null})");
  // A blank is a credential.
  EXPECT_EQ(fake.call("telegram_status", Json{{"apiId", " "}, {"apiHash", "h"}})["value"]["authorized"], true);
  // The count covers the whole life of this fake bridge, so it also confirms that the calls with
  // an empty credential started nothing.
  EXPECT_EQ(fake.calls().size(), 1u);
}

// A project folder of its own, for the cases about where the script and interpreter are.
class ProjectLayout {
 public:
  // Creates the folders but neither script nor interpreter, so a fresh layout is the "bridge not
  // found" case, and each test links in just the parts it is about.
  explicit ProjectLayout(const FakeBridge& fake) : root_(fake.dir() / "project") {
    std::filesystem::create_directories(root_ / "scripts/telegram");
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path script() const { return root_ / "scripts/telegram/bridge.py"; }
  std::filesystem::path venv_python() const { return root_ / "scripts/telegram/.venv/bin/python3"; }
  // Points at the fake project's script, so a run from this layout still answers with prepared
  // replies and records its calls.
  void link_script() const {
    std::filesystem::create_symlink(FakeBridge::project() / "scripts/telegram/bridge.py", script());
  }
  // The target need not exist, since creating a symbolic link does not check it; that is how the
  // dangling interpreter is made. The folders must come first, or the link has nowhere to go.
  void link_venv(const std::filesystem::path& target) const {
    std::filesystem::create_directories(venv_python().parent_path());
    std::filesystem::create_symlink(target, venv_python());
  }

 private:
  std::filesystem::path root_;
};

TEST(TelegramBridgeRun, FindsTheScriptAndItsInterpreter) {
  const Json status_args{{"apiId", "1"}, {"apiHash", "h"}};
  const Json status_call{{"cmd", "telegram_status"}, {"args", status_args}};
  {
    FakeBridge fake;
    ProjectLayout project(fake);
    auto out = fixtures::answers(fake.invoke({status_call}, project.root()));
    EXPECT_EQ(out[0]["error"], "Telegram bridge not found at " + project.script().string());
  }
  {
    // A directory passes the presence check; python then fails on it and prints nothing.
    FakeBridge fake;
    ProjectLayout project(fake);
    std::filesystem::create_directories(project.script());
    auto out = fixtures::answers(fake.invoke({status_call}, project.root()));
    EXPECT_EQ(out[0]["error"].get<std::string>().rfind("Telegram bridge empty output: ", 0), 0u) << out[0];
  }
  // Without a usable virtual environment, python3 comes from the search path.
  const auto system_python = std::filesystem::path("/usr/bin/python3");
  // The virtual environment is unusable in two ways: absent, or present as a link that leads
  // nowhere. The second would slip past a check that looks for the link itself without following
  // it.
  for (bool dangling : {false, true}) {
    FakeBridge fake;
    ProjectLayout project(fake);
    project.link_script();
    if (dangling) project.link_venv(fake.dir() / "no-such-python");
    // The search path is narrowed to a folder holding nothing but python3. The interpreter
    // reported by the run can then be told apart from the system's own, although the link leads to
    // the same program.
    const auto bin = fake.dir() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(system_python, bin / "python3");
    fake.reply("status", "{\"ok\":true,\"data\":{\"authorized\":false}}\n");
    auto out = fixtures::answers(fake.invoke({status_call}, project.root(), {{"PATH", bin.string()}}));
    EXPECT_EQ(out[0]["ok"], true) << out[0];
    ASSERT_EQ(fake.calls().size(), 1u);
    EXPECT_EQ(fake.calls()[0]["executable"], (bin / "python3").string());
  }
  {
    FakeBridge fake;
    ProjectLayout project(fake);
    project.link_script();
    // This search path names a folder that is not created here, and there is no virtual
    // environment either. No interpreter can be found, so the failure is one of starting the
    // process and not one of an empty reply.
    auto out = fixtures::answers(fake.invoke({status_call}, project.root(), {{"PATH", (fake.dir() / "empty").string()}}));
    EXPECT_EQ(out[0]["error"].get<std::string>().rfind("Failed to run bridge: ", 0), 0u) << out[0];
  }
  {
    FakeBridge fake;
    ProjectLayout project(fake);
    project.link_script();
    // The link leads to the same system interpreter as in the fallback cases, so the path under
    // which it was started is the one sign that the virtual environment was chosen.
    project.link_venv(system_python);
    fake.reply("status", "{\"ok\":true,\"data\":{}}\n");
    fixtures::answers(fake.invoke({status_call}, project.root()));
    EXPECT_EQ(fake.calls().at(0)["executable"], project.venv_python().string());
  }
}

}  // namespace

namespace {

// The project's own bridge script, on paths that end before any connection is made.
TEST(TelegramBridgeRun, RealBridgeRefusesWithoutConnecting) {
  FakeBridge fake;
  // Empty credentials do not stop this command in the program itself, so the refusal has to come
  // from the script, together with its code.
  const Json no_credentials{{"cmd", "telegram_list_dialogs"}, {"args", {{"apiId", ""}, {"apiHash", ""}}}};
  const Json bad_chat{{"cmd", "telegram_fetch_history"},
                      {"args", {{"request", {{"chatId", "@news"}, {"apiId", "1"}, {"apiHash", "h"}}}}}};
  // With the source tree as project folder, the script found there answers, and no prepared
  // replies are involved.
  auto out = fixtures::answers(fake.invoke({no_credentials, bad_chat}, LUMIVANE_SOURCE_DIR));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (Json{{"ok", false},
                          {"error", "[telegram:credentials-missing] Telegram API id and API hash are required "
                                    "(set them in the integration settings)"}}));
  // "@news" is well-formed text and passes the program's argument checks, so the script is the one
  // to turn it down. This refusal carries no code, and its text therefore comes through without a
  // "[telegram:...]" tag.
  EXPECT_EQ(out[1], (Json{{"ok", false}, {"error", "not a chat id: '@news'"}}));
  // Both refusals must come before anything is stored: the data folder under the test's home has
  // not been made.
  EXPECT_FALSE(std::filesystem::exists(fake.dir() / "home/.lumivane"));
}

}  // namespace
