/*
 * Holds the one-pass readers canonical_text and scan_workspace to the strict parser and canonical
 * writer, which serve as the reference. A one-pass reader may return nothing for a valid text,
 * leaving it to the full reader, but a canonical text it does return must equal the reference, and
 * what the strict parser refuses it must refuse too. Tables of cases cover canonical form, broken
 * input, the finding of sessions and the active id, nesting depth, and the reuse of sessions
 * already known from an earlier reading.
 */
#include <gtest/gtest.h>

#include <map>

#include "util/json.h"
#include "workspace_scan.h"

using namespace lumivane;

namespace {

std::string full_reader(std::string_view text) { return canonical_json(parse_json_strict(text).value()); }

struct CanonCase {
  const char* name;
  std::string text;
  bool fast;  // false: left to the full reader
};

// The one-pass reader must write exactly what the full reader and writer make of a text.
TEST(CanonicalText, WritesWhatTheFullReaderWrites) {
  // A case marked false is checked only for an empty result. The limit for integers shows in the
  // digits: 123456789012345678 has 18 and is taken, 1234567890123456789 has 19 and is left to the
  // full reader, although it would still fit in 64 signed bits.
  const CanonCase cases[] = {
      {"keys out of order, nested", R"({"b":{"z":1,"a":[{"y":2,"x":3}]},"a":null})", true},
      {"white space everywhere", " {\n\t\"a\" : [ 1 , 2 ] ,\r\n \"b\" : { } , \"c\" : [ ] } ", true},
      {"keys ordered by bytes, not letters", R"({"a":1,"B":2,"é":3,"_":4,"ab":5,"":6})", true},
      {"escapes the writer drops", R"({"s":"\u0041\/\u00e9\ud83d\ude00"})", true},
      {"escapes the writer keeps", R"({"s":"\"\\\b\f\n\r\t\u0001\u001f\u0000"})", true},
      {"escaped keys sort by their text", R"({"\u0062":1,"a":2,"\n":3})", true},
      {"raw multi-byte text", "{\"s\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f\"}", true},
      {"integers", "[0,-0,-1,123456789012345678,-123456789012345678]", true},
      {"fractions and exponents", "[0.0,-0.0,1.5,120.50,1e2,1E-7,2.5e+3,0.1,1e21,1e300,5e-324,-40.25]",
       true},
      {"literals", "[true,false,null]", true},
      {"bare scalars", "\"x\"", true},
      {"integers too long for the fast path", "[1234567890123456789,-9223372036854775809]", false},
      {"number below the smallest double", "[1e-400]", false},
      {"byte order mark", "\xef\xbb\xbf{\"a\":1}", false},
      {"nesting at the full reader's bound", std::string(128, '[') + std::string(128, ']'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fast = canonical_text(c.text);
    EXPECT_EQ(fast.has_value(), c.fast);
    if (fast) {
      EXPECT_EQ(*fast, full_reader(c.text));
    }
  }
}

TEST(CanonicalText, RefusesEveryTextTheFullReaderRefuses) {
  // The raw byte cases near the end are, in order, a cut-off UTF-8 sequence, an overlong slash, an
  // encoded surrogate and a code point above U+10FFFF. In the nested repeat of "k" another key
  // stands between the two, so comparing neighbours in input order would miss it.
  const std::string texts[] = {
      "",
      "{",
      "{\"a\":1,}",
      "[1,]",
      "{\"a\" 1}",
      "{a:1}",
      "{\"a\":1}x",
      "{\"a\":1,\"a\":2}",
      "{\"o\":{\"k\":1,\"j\":0,\"k\":2}}",
      "[01]",
      "[1.]",
      "[.5]",
      "[1e]",
      "[+1]",
      "[-]",
      "[1e400]",
      "[NaN]",
      "[tru]",
      "[nul]",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud800\\u0041\"",
      "\"tab\there\"",
      "\"\xc3\"",
      "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"",
      "\"\xf4\x90\x80\x80\"",
      "\"unterminated",
      "[1] // note",
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t);
    // Checks the table itself first: a text the strict parser accepts does not belong here, since
    // the fast readers may decline valid texts as well.
    ASSERT_FALSE(parse_json_strict(t).ok());
    EXPECT_FALSE(canonical_text(t).has_value());
    EXPECT_FALSE(scan_workspace(t).has_value());
  }
}

struct ScanCase {
  const char* name;
  const char* text;
  // Pairs of id and canonical text, ordered by id and not by place in the input.
  std::vector<std::pair<std::string, std::string>> sessions;
  std::optional<std::string> active_id;
};

TEST(ScanWorkspace, FindsSessionsAndActiveIdByTheReadingRules) {
  // Where "sessions" is missing or null, the top-level object is itself the map, so
  // "activeSessionId" is listed as a session and still read as the active id. An empty "sessions"
  // object does count as the map: the extra member "x" beside it is not taken for a session.
  const ScanCase cases[] = {
      {"sessions object, members sorted",
       R"({"sessions":{"b":{"y":1,"x":2},"a":{}},"activeSessionId":"b"})",
       {{"a", "{}"}, {"b", R"({"x":2,"y":1})"}},
       "b"},
      {"empty sessions object stays empty", R"({"sessions":{},"activeSessionId":null,"x":1})", {}, {}},
      {"no sessions key: every member is a session",
       R"({"a":{"n":1},"activeSessionId":"a"})",
       {{"a", R"({"n":1})"}, {"activeSessionId", R"("a")"}},
       "a"},
      {"sessions null: every member, the active id too",
       R"({"sessions":null,"activeSessionId":"x"})",
       {{"activeSessionId", R"("x")"}, {"sessions", "null"}},
       "x"},
      {"empty or non-text active id is none", R"({"sessions":{"a":1},"activeSessionId":""})", {{"a", "1"}}, {}},
      {"numeric active id is none", R"({"sessions":{"a":1},"activeSessionId":7})", {{"a", "1"}}, {}},
      {"escaped ids are read as text", R"({"sessions":{"\u0063":true}})", {{"c", "true"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = scan_workspace(c.text);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->sessions, c.sessions);
    EXPECT_EQ(parts->active_id, c.active_id);
  }
}

// What the full reader refuses for its depth must not be taken here, in any place a case sits.
TEST(ScanWorkspace, RefusesNestingTheFullReaderRefuses) {
  auto deep = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const struct {
    const char* name;
    std::string (*text)(const std::string& session);
    int levels_around;  // levels the workspace itself adds above a case
  } forms[] = {
      {"sessions object", [](const std::string& s) { return "{\"sessions\":{\"a\":" + s + "}}"; }, 2},
      {"bare map", [](const std::string& s) { return "{\"a\":" + s + "}"; }, 1},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    // Brings the whole text to exactly 128 levels: 126 brackets inside the two objects of the
    // first form, 127 inside the one object of the second.
    const std::string at_bound = form.text(deep(128 - form.levels_around));
    ASSERT_TRUE(parse_json_strict(at_bound).ok());
    auto parts = scan_workspace(at_bound);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->sessions.at(0).second, deep(128 - form.levels_around));
    // The first depth makes 129 levels in all, one past the bound. The second is far beyond it,
    // where a reader that recursed without a limit could run out of stack.
    for (int levels : {129 - form.levels_around, 50000}) {
      const std::string text = form.text(deep(levels));
      EXPECT_FALSE(parse_json_strict(text).ok()) << levels;
      EXPECT_FALSE(scan_workspace(text).has_value()) << levels;
    }
  }
  EXPECT_FALSE(canonical_text(deep(129)).has_value());
  EXPECT_FALSE(canonical_text(deep(50000)).has_value());
}

// A case met before is stepped over only where the input holds exactly its text and the value
// ends there; anywhere else the case is read as usual. ("KNOWN" marks the text taken as met.)
TEST(ScanWorkspace, StepsOverACaseOnlyWhereItsVeryTextStands) {
  // The text for "a" has a space and unsorted keys, so it differs from its own canonical form and
  // a change of spacing alone makes it a different text.
  const std::map<std::string, std::string> met = {{"a", R"({"y":1, "x":2})"}, {"n", "1"}};
  // Holds met by reference, so met must outlive the scans that use this lookup.
  const KnownSessions known = [&](const std::string& id) -> std::optional<KnownSession> {
    auto it = met.find(id);
    if (it == met.end()) return std::nullopt;
    return KnownSession{it->second, "KNOWN"};
  };
  const struct {
    const char* name;
    std::string text;
    // For "n" the known text is "1", which also begins 12 and 1.5. A match on the prefix alone
    // would give "KNOWN" there and lose the rest of the number.
    std::string a, n;  // canonical texts found
    std::string raw_a;  // a's text in the input
  } cases[] = {
      {"same texts", R"({"sessions":{"a":{"y":1, "x":2},"n":1}})", "KNOWN", "KNOWN", R"({"y":1, "x":2})"},
      {"spaces around them", R"({"sessions":{ "a" : {"y":1, "x":2} , "n": 1 }})", "KNOWN", "KNOWN",
       R"({"y":1, "x":2})"},
      {"other spacing inside", R"({"sessions":{"a":{"y":1,"x":2},"n":1}})", R"({"x":2,"y":1})", "KNOWN",
       R"({"y":1,"x":2})"},
      {"a longer number", R"({"sessions":{"a":{"y":1, "x":2},"n":12}})", "KNOWN", "12", R"({"y":1, "x":2})"},
      {"a fraction after it", R"({"sessions":{"n":1.5,"a":{"y":1, "x":3}}})", R"({"x":3,"y":1})", "1.5",
       R"({"y":1, "x":3})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = scan_workspace(c.text, known);
    ASSERT_TRUE(parts.has_value());
    ASSERT_EQ(parts->sessions.size(), 2u);
    EXPECT_EQ(parts->sessions[0].second, c.a);
    EXPECT_EQ(parts->sessions[1].second, c.n);
    ASSERT_EQ(parts->raw_sessions.size(), 2u);
    // raw_sessions runs parallel to sessions, in id order: in the last case "n" comes first in the
    // input, yet index 0 is still the text of "a".
    EXPECT_EQ(parts->raw_sessions[0], c.raw_a);
  }
  // The outermost object is never closed, so a match on "a" must not end the checking of what
  // follows it.
  EXPECT_FALSE(scan_workspace(R"({"sessions":{"a":{"y":1, "x":2}})", known).has_value())
      << "a broken text around a known case is still refused";
}

// These are left alone at whichever level the key repeats: inside "sessions", or at the top for
// "activeSessionId" and "sessions" themselves.
TEST(ScanWorkspace, LeavesNonObjectsAndRepeatedKeysToTheFullReader) {
  for (const char* text : {"[]", "42", "null", R"({"sessions":{"a":1,"a":2}})",
                           R"({"activeSessionId":"a","activeSessionId":"b","sessions":{}})",
                           R"({"sessions":{},"sessions":{}})"})
    EXPECT_FALSE(scan_workspace(text).has_value()) << text;
}

}  // namespace
