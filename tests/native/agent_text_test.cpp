// The agent subsystem's pure rules: configuration records, keys, .env lines, session ids, error
// texts, the chat prompt and reply parsing.
#include <gtest/gtest.h>

#include "agent/chat.h"
#include "agent/gateway_client.h"
#include "agent/integration_config.h"
#include "agent/replies.h"
#include "agent/runtime.h"
#include "build_settings.h"
#include "test_support.h"

using namespace lumivane;

namespace {

// A nullopt in expected means the function finds nothing. The error message table dereferences
// expected without a check, so its rows must hold a value.
struct TextCase {
  const char* name;
  std::string input;
  std::optional<std::string> expected;
};

// Unwraps the result with no check of its own, so it is meant for texts that are valid JSON;
// malformed reply texts go to the functions under test as plain strings.
Json parse(const std::string& text) { return parse_json_strict(text).value(); }

// The array form is positional, in the order of the record's fields. Five entries leave out the
// Telegram pair and seven fill it; four stop short of the fifth field, so the message names
// openaiApiKey. In the object form a missing Telegram key is accepted but a null one is not, and
// unknown keys are ignored.
TEST(IntegrationConfig, ReadsObjectAndArrayFormsByTheRules) {
  struct Case {
    const char* name;
    std::string json;
    std::optional<std::string> error;  // part of the reader's message
  };
  const Case cases[] = {
      {"object without the Telegram pair", R"({"hermesGatewayUrl":"u","hermesApiKey":"k","nvidiaApiKey":"",
        "nvidiaNimEndpoint":"","openaiApiKey":"","other":null})", std::nullopt},
      {"array of five", R"(["u","k","","",""])", std::nullopt},
      {"array of seven", R"(["u","k","","","","1","h"])", std::nullopt},
      {"array of eight", R"(["u","k","","","","1","h","x"])", "invalid length 8"},
      {"array of four", R"(["u","k","",""])", "missing field `openaiApiKey`"},
      {"first missing key is named", R"({"nvidiaApiKey":""})", "missing field `hermesGatewayUrl`"},
      {"null Telegram id", R"({"hermesGatewayUrl":"u","hermesApiKey":"k","nvidiaApiKey":"","nvidiaNimEndpoint":"",
        "openaiApiKey":"","telegramApiId":null})", "invalid type: null"},
      {"number", "5", "invalid type: integer `5`"},
  };
  for (const auto& c : cases) {
    auto r = read_integration_config(parse(c.json));
    // Rows expected to succeed must use "u" and "k" as their first two values, because the checks
    // below are the same for each of them.
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      EXPECT_EQ(r->hermesGatewayUrl, "u") << c.name;
      EXPECT_EQ(r->hermesApiKey, "k") << c.name;
    } else {
      // ASSERT leaves the test here, so error() is not read from a result that holds a value.
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_NE(r.error().find(*c.error), std::string::npos) << c.name << ": " << r.error();
    }
  }
}

TEST(IntegrationConfig, FileTextIsIndentedInDeclaredOrderAndReadsBack) {
  // Fills the seven fields by position, so reordering the struct would change this record as well
  // as the expected text. The quote must come out escaped, while the accented letter stays as
  // plain UTF-8.
  IntegrationConfigPayload c{"http://127.0.0.1:8642", "k\"q", "", "", "", "", "\u00e9"};
  const std::string text = integration_config_file_text(c);
  EXPECT_EQ(text,
            "{\n  \"hermesGatewayUrl\": \"http://127.0.0.1:8642\",\n  \"hermesApiKey\": \"k\\\"q\",\n"
            "  \"nvidiaApiKey\": \"\",\n  \"nvidiaNimEndpoint\": \"\",\n  \"openaiApiKey\": \"\",\n"
            "  \"telegramApiId\": \"\",\n  \"telegramApiHash\": \"\u00e9\"\n}");
  auto back = parse_integration_config(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->hermesApiKey, "k\"q");
  EXPECT_EQ(back->telegramApiHash, "\u00e9");
  // Text after the closing brace makes the whole parse fail instead of being ignored.
  EXPECT_FALSE(parse_integration_config(text + " x").ok());
}

// The host has to match as a whole, so "localhost" in a path, a query, the user part before "@" or
// the front of a longer name does not count. Outer spaces are tolerated, but a scheme is required,
// and capitals or other spellings such as [::1] are not taken as local.
TEST(GatewayAddress, LocalOnlyWhenTheHostIsExactlyLoopbackByName) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:8642", true},
      {"http://localhost:8642/", true},
      {" http://localhost:9000 ", true},
      {"https://localhost", true},
      {"http://LOCALHOST:8642", false},
      {"http://localhost.evil.example", false},
      {"http://evil.example/localhost", false},
      {"http://evil.example/?u=127.0.0.1", false},
      {"http://localhost@evil.example/", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://[::1]:8642", false},
      {"http://0.0.0.0:8642", false},
      {"", false},
      {"localhost", false},
  };
  for (const auto& [url, local] : cases) EXPECT_EQ(is_local_gateway_url(url), local) << url;
}

// The configured key wins once trimmed, unless it starts with a provider prefix such as "sk-" or
// "nvapi-". Next comes the .env file, for local addresses, and last the default from the build
// settings. A provider key found in .env is passed over in the same way.
TEST(GatewayKey, ChoosesTrimmedKeyThenEnvThenDefault) {
  // gateway_api_key is given no path, so the .env rows depend on this directory being the home it
  // looks in.
  fixtures::TempHome home;
  BuildSettings s = build_settings();
  // No row contains this text as a key, so "dflt" in a result shows that the last fallback was
  // reached.
  s.default_gateway_key = "dflt";
  s.hosted_gateway_url = "https://hosted.example/hermes";
  override_build_settings(s);
  struct Case {
    const char* name;
    const char* url;
    const char* api_key;
    // With nullopt the row has no .env file at all.
    std::optional<std::string> env;
    const char* expected;
  };
  // A line counts only if the name starts in its first column. In the second row the empty value
  // is skipped and " k2 \r" is trimmed to "k2"; in the third the name is stripped twice, leaving
  // "k3".
  const Case cases[] = {
      {"trimmed own key", "http://127.0.0.1:1", " \u00a0mine\t", std::nullopt, "mine"},
      {"second env line after an empty one", "http://localhost:1", "", "API_SERVER_KEY=\nAPI_SERVER_KEY= k2 \r\n", "k2"},
      {"repeated prefix", "http://localhost:1", "", "API_SERVER_KEY=API_SERVER_KEY=k3\n", "k3"},
      {"indented or exported lines do not count", "http://localhost:1", "sk-x",
       " API_SERVER_KEY=a\nexport API_SERVER_KEY=b\n", "dflt"},
      {"provider key in env", "http://localhost:1", "nvapi-1", "API_SERVER_KEY=sk-env\n", "dflt"},
      {"hosted never reads env", "", "sk-", "API_SERVER_KEY=env\n", "dflt"},
      {"prefix alone is a provider key", "https://x.example", "nvapi-", std::nullopt, "dflt"},
      {"shorter than a prefix is a key", "https://x.example", "sk", std::nullopt, "sk"},
  };
  for (const auto& c : cases) {
    // Clears what the previous row wrote; otherwise a row without a file would read that row's
    // key.
    std::filesystem::remove(home.path() / ".hermes" / ".env");
    if (c.env) fixtures::write_file(home.path() / ".hermes" / ".env", *c.env);
    IntegrationConfigPayload config;
    config.hermesGatewayUrl = c.url;
    config.hermesApiKey = c.api_key;
    EXPECT_EQ(gateway_api_key(config), c.expected) << c.name;
  }
}

// The name must start the line and be followed directly by "=". Only the first such line changes,
// so K=3 survives in the third row. A replacement or an append ends the text with a newline, and
// an empty value never clears an existing line.
TEST(EnvFile, UpsertReplacesTheFirstLineOrAppends) {
  struct Case {
    const char* name;
    std::string text, value, expected;
  };
  const Case cases[] = {
      {"empty value leaves the text untouched", "A=1\r\nB=2", "", "A=1\r\nB=2"},
      {"empty text", "", "v", "K=v\n"},
      {"first of two replaced, CR dropped", "K=1\r\nX=2\r\nK=3", "v", "K=v\nX=2\nK=3\n"},
      {"lookalike lines are appended after", " K=1\n#K=1\nexport K=1\nK =1\nKEY=1\n", "v",
       " K=1\n#K=1\nexport K=1\nK =1\nKEY=1\nK=v\n"},
      {"replacing before blank lines loses the last", "K=1\n\n\n", "v", "K=v\n\n"},
      {"lone CR at the end stays", "A=1\r", "v", "A=1\r\nK=v\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(upsert_env_line(c.text, "K", c.value), c.expected) << c.name;
}

// A string "id" at the top is taken, even an empty one; the number 42 is not, so the nested
// session's id is used instead.
TEST(SessionIds, FromAnswersAndFromRefusals) {
  const std::pair<const char*, std::optional<std::string>> answers[] = {
      {R"({"id":"a"})", "a"},
      {R"({"id":42,"session":{"id":"s1"}})", "s1"},
      {R"({"id":""})", ""},
      {R"({"session":"s"})", std::nullopt},
      {R"(["a"])", std::nullopt},
  };
  for (const auto& [json, id] : answers) EXPECT_EQ(extract_hermes_session_id(parse(json)), id) << json;

  // The id is the run of letters, digits and underscores right after "by session ". An empty run
  // gives no id, unlike an empty "id" in an answer.
  const TextCase errors[] = {
      {"hyphen ends the id", "title in use by session abc_12-x", "abc_12"},
      {"letters of other scripts count", "by session \u00e9t\u00e9\u0663 rest", "\u00e9t\u00e9\u0663"},
      {"first occurrence", "by session a1 and by session b2", "a1"},
      {"quote after the marker", "by session \"x\"", std::nullopt},
      {"space after the marker", "by session  x", std::nullopt},
      {"no marker", "by-session x", std::nullopt},
  };
  for (const auto& c : errors) EXPECT_EQ(extract_existing_session_from_error(c.input), c.expected) << c.name;
}

// Known causes are searched for as plain substrings, the attach cases first, so "94015" counts as
// a 401. Other texts are cut to at most 220 bytes, with the ellipsis added on top of that limit.
TEST(SessionErrors, FixedMessagesAndCutAt220Bytes) {
  const std::string attach =
      "Could not attach to the Hermes session for this case. Try again \u2014 the app will reuse the existing session.";
  const std::string rejected = "Hermes gateway rejected the API key. Check Settings \u2192 Hermes and save again.";
  const std::string two_byte = "\u00e9";
  // In the last row the accented letter fills bytes 220 and 221. Cutting at 220 would split it, so
  // 219 bytes are kept before the ellipsis.
  const TextCase cases[] = {
      {"attach wins over 401", "already in use; HTTP 401", attach},
      {"invalid_title", "x invalid_title", attach},
      {"401 inside a number", "id 94015", rejected},
      {"invalid_api_key", "invalid_api_key", rejected},
      {"exactly 220 bytes", std::string(220, 'a'), std::string(220, 'a')},
      {"221 bytes", std::string(221, 'a'), std::string(220, 'a') + "\u2026"},
      {"character across byte 220 left out whole", std::string(219, 'a') + two_byte + "z",
       std::string(219, 'a') + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_hermes_error(c.input), *c.expected) << c.name;
}

TEST(SessionTitle, FromTheCaseIdOnlyWhenItIsANonEmptyString) {
  EXPECT_EQ(hermes_session_title(parse(R"({"investigationSessionId":"c9"})")), "lumivane-c9");
  // The context need not be an object: null and an array also give the plain title.
  for (const char* ctx : {R"({"investigationSessionId":""})", R"({"investigationSessionId":5})", "{}", "null", "[]"})
    EXPECT_EQ(hermes_session_title(parse(ctx)), "lumivane") << ctx;
}

TEST(ChatPrompt, DefaultsAndLanguageLine) {
  const std::string only_name = build_session_chat_prompt("m", parse(R"({"caseName":"C"})"), "pt-BR");
  // Compares everything before the rules exactly, so an unexpected extra line, such as one for a
  // selected node, would fail here. If the rules heading were missing, find would return npos and
  // the whole prompt would be compared.
  EXPECT_EQ(only_name.substr(0, only_name.find("\n\nRules:")),
            "You are Hermes on Lumivane \u2014 a human-in-the-loop investigation desk.\nCase: C\n"
            "Graph: 0 nodes, 0 edges. Telegram stream: 0 recent messages.");
  EXPECT_NE(only_name.find("\nReply in English.\n\nAnalyst:\nm"), std::string::npos);

  // An absent name becomes "Case" but an empty one is kept. Counts must be non-negative integers:
  // 2^64-1 prints in full, while -2 and the floating-point 1e2 print as 0. The empty scanTarget
  // adds no line between the node and the graph.
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "Case: Case\n"},
      {R"({"caseName":""})", "Case: \n"},
      {R"({"caseName":"C","nodeCount":18446744073709551615,"edgeCount":-2,"recentStreamCount":1e2})",
       "Graph: 18446744073709551615 nodes, 0 edges. Telegram stream: 0 recent messages."},
      {R"({"selectedNodeId":"n1","scanTarget":""})", "\nSelected node: n1\nGraph:"},
  };
  for (const auto& [ctx, part] : cases)
    EXPECT_NE(build_session_chat_prompt("m", parse(ctx), "en").find(part), std::string::npos) << ctx;
}

// A key that is present but unusable ends the search: with "output" null, "content" is not tried
// and the whole answer is shown as JSON with sorted keys. A bare string likewise keeps its quotes.
TEST(ReplyText, FirstPresentKeyDecides) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"output":"o","content":"c"})", "o"},
      {R"({"output":null,"content":"c"})", R"({"content":"c","output":null})"},
      {R"({"message":{"content":"m"}})", "m"},
      {R"({"message":"m"})", R"({"message":"m"})"},
      {R"("just text")", R"("just text")"},
  };
  for (const auto& [answer, text] : cases) EXPECT_EQ(extract_hermes_chat_text(parse(answer)), text) << answer;
}

// Each attempt runs only if the one before gave no JSON. The brace span goes from the first "{" to
// the last "}", so two objects with words between them give nothing, while an unclosed fence is
// still rescued by its braces.
TEST(ReplyJson, WholeThenFencedThenBraceSpan) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {" 42 ", "42"},
      {"Result:\n```json\n{\"a\":1}\n```\n{not json}", R"({"a":1})"},
      {"```JSON\n{\"a\":2}\n```", R"({"a":2})"},
      {"see {\"a\":3} here", R"({"a":3})"},
      {"{\"a\":1} and {\"b\":2}", std::nullopt},
      {"} before {", std::nullopt},
      {"```json\n{\"a\":1}", R"({"a":1})"},
      {"", std::nullopt},
  };
  for (const auto& [text, json] : cases) {
    auto found = extract_json_from_response(text);
    // Both sides are canonical text, so spacing and key order in the reply do not matter.
    EXPECT_EQ(found ? std::optional<std::string>(canonical_json(*found)) : std::nullopt, json) << text;
  }
}

// A summary in the object replaces the prose, even when it is empty. Without one, the first block
// is cut out of the reply, and if nothing would remain the trimmed reply is shown whole.
TEST(CanvasActions, BlockAndShownText) {
  struct Case {
    const char* name;
    std::string reply;
    std::optional<std::string> block;
    std::string shown;
  };
  const std::string fence = "```";
  const Case cases[] = {
      {"prose then block", "Done.\n```canvas_actions\n{\"agent_message\":\"Moved\",\"actions\":[]}\n```",
       R"({"actions":[],"agent_message":"Moved"})", "Moved"},
      {"two blocks: first read and removed",
       "A\n```canvas_actions\n{\"actions\":[1]}\n```\nB\n```canvas_actions\n{\"actions\":[2]}\n```",
       R"({"actions":[1]})", "A\n\nB\n```canvas_actions\n{\"actions\":[2]}\n```"},
      {"only a block without summary", " ```canvas_actions\n[1]\n``` ", "[1]", "```canvas_actions\n[1]\n```"},
      {"bare object of another type", R"({"type":"note","message":"hi"})", std::nullopt, "hi"},
      {"bare object with type", R"({"type":"canvas_actions","agent_message":""})",
       R"({"agent_message":"","type":"canvas_actions"})", ""},
      {"braces that are no JSON", "{not json}", std::nullopt, "{not json}"},
      {"no closing fence", "X ```canvas_actions {}", std::nullopt, "X ```canvas_actions {}"},
  };
  for (const auto& c : cases) {
    auto block = extract_canvas_actions(c.reply);
    EXPECT_EQ(block ? std::optional<std::string>(canonical_json(*block)) : std::nullopt, c.block) << c.name;
    // The block found above is passed on, so a wrong extraction can also fail this check.
    EXPECT_EQ(normalize_chat_display(c.reply, block), c.shown) << c.name;
  }
}

TEST(Preview, CountsCharactersNotBytes) {
  // The two characters kept take 2 and 3 bytes, so a cut by bytes would give a different result.
  EXPECT_EQ(first_characters("\u00e9\u20acab", 2), "\u00e9\u20ac");
  EXPECT_EQ(first_characters("ab", 240), "ab");
  EXPECT_EQ(first_characters("", 240), "");
}

}  // namespace
