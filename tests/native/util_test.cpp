/*
 * Checks the helpers the rest of the program stands on: Base64, strict and canonical JSON, text
 * and UTF-8 handling, paths, times, ids and private file writes. Most tests walk a table of cases
 * and print the case name or input on a mismatch. Tests that touch the disk first create a
 * TempHome, so HOME and the data directory below it lie in a temporary folder. Fault switches are
 * set just before one write and cleared straight after it, ahead of the first ASSERT, because an
 * ASSERT that fails returns from the test and would leave the fault on for later ones.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/integration_config.h"
#include "test_support.h"
#include "util/base64.h"
#include "util/files.h"
#include "util/json.h"
#include "util/paths.h"
#include "util/random.h"
#include "util/text.h"
#include "util/time.h"

using namespace lumivane;

namespace {

// When ok is false, decoded is null and must not be read.
struct Base64Case {
  const char* name;
  const char* text;
  bool ok;
  const char* decoded;
};

// Each byte string has exactly one accepted text. "YR==" shows why leftover bits matter: R is 17,
// or 010001, so after the byte for "a" four bits 0001 remain. Ignoring them would give "a" a
// second spelling beside "YQ==", where Q is 16 and leaves zeros.
TEST(Base64, AcceptsOnlyCanonicalText) {
  const Base64Case cases[] = {
      {"empty", "", true, ""},
      {"one byte", "YQ==", true, "a"},
      {"two bytes", "YWI=", true, "ab"},
      {"three bytes", "YWJj", true, "abc"},
      {"missing padding", "YQ", false, nullptr},
      {"missing one pad", "YWI", false, nullptr},
      {"extra padding", "YQ===", false, nullptr},
      {"padding in the middle", "YQ==YQ==", false, nullptr},
      {"url-safe alphabet", "_-8=", false, nullptr},
      {"white space", "YW Jj", false, nullptr},
      {"trailing line break", "YWJj\n", false, nullptr},
      {"non-zero trailing bits", "YR==", false, nullptr},
      {"non-zero trailing bits of two", "YWJ=", false, nullptr},
      {"lone symbol", "Y", false, nullptr},
      {"pad only", "====", false, nullptr},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    // Both flags are needed: a wrong refusal has no value to read, and a wrong acceptance has only
    // a null decoded to compare with.
    if (c.ok && r.ok()) {
      EXPECT_EQ(std::string(r->begin(), r->end()), c.decoded) << c.name;
    }
  }
}

TEST(Base64, RoundTripsEveryLength) {
  // Lengths 0 to 69 pass many times through all three remainders of division by three, so no
  // padding, one pad and two pads are all met.
  for (std::size_t n = 0; n < 70; ++n) {
    Bytes b = random_bytes(n);
    std::string t = base64_encode(b);
    EXPECT_EQ(t.size() % 4, 0u);
    auto back = base64_decode(t);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, b);
  }
  // 32 bytes are ten groups of three, giving 40 symbols, and two bytes over, giving one more
  // padded group of 4.
  EXPECT_EQ(base64_encode(Bytes(32, 0)).size(), 44u);
}

// Long texts are checked and decoded by whole groups: a bad byte anywhere, and the leftover
// bits of a final short group, must still be found where they are.
TEST(Base64, LongTextsReportTheFirstBadSymbolAndKeepEveryByte) {
  // 1000 bytes are 333 full groups and one byte over, so the text has 334 groups of four, 1336
  // symbols, and ends in two pads.
  const Bytes data = random_bytes(1000);
  const std::string text = base64_encode(data);
  // The offsets fall at the start, on both sides of symbol 8, in the middle, and at 1331, the last
  // symbol of the last full group. A second bad symbol is planted three places later; the message
  // must still name the first, '-', whose code is 45.
  for (std::size_t at : {0u, 7u, 8u, 9u, 500u, 1331u}) {
    std::string bad = text;
    bad[at] = '-';
    if (at + 3 < bad.size()) bad[at + 3] = '*';
    EXPECT_EQ(base64_decode(bad).error(), "Invalid symbol 45, offset " + std::to_string(at) + ".");
  }
  // 998, 999 and 1000 leave two, zero and one byte over after division by three, so each kind of
  // ending follows a long run of full groups.
  for (std::size_t n : {998u, 999u, 1000u}) {
    const Bytes part(data.begin(), data.begin() + static_cast<long>(n));
    EXPECT_EQ(base64_decode(base64_encode(part)).value(), part) << n;
  }
  std::string stray = text;  // 1000 bytes end in "xx=="
  // The symbol before "==" carries two bits of data and four that must be zero. B has the value 1,
  // so its low bits are 0001 and the text is refused with B's character code, 66.
  stray[stray.size() - 3] = 'B';
  EXPECT_EQ(base64_decode(stray).error(),
            "Invalid last symbol 66, offset " + std::to_string(stray.size() - 3) + ".");
}

struct JsonCase {
  const char* name;
  const char* text;
  bool ok;
};

// Duplicate keys are counted for each object by itself: two sibling objects may both have "a",
// while a repeat inside one object is refused at any depth the cases try.
TEST(StrictJson, RefusesWhatALenientReaderTakes) {
  const JsonCase cases[] = {
      {"object", R"({"a":1,"b":[true,null]})", true},
      {"white space around", " \n{\"a\":1}\t\r\n", true},
      {"duplicate key", R"({"a":1,"a":2})", false},
      {"nested duplicate key", R"({"x":{"a":1,"a":1}})", false},
      {"same key in sibling objects", R"([{"a":1},{"a":2}])", true},
      {"trailing text", R"({"a":1} x)", false},
      {"second value", R"({"a":1}{"b":2})", false},
      {"trailing comma", R"({"a":1,})", false},
      {"comment", "{\"a\":1 /* c */}", false},
      {"single quotes", "{'a':1}", false},
      {"bare word", "nul", false},
      {"empty text", "", false},
      {"lone surrogate escape", R"("\ud800")", false},
  };
  for (const auto& c : cases) {
    auto r = parse_json_strict(c.text);
    // The error is read only when parsing failed, since a good result has none to show.
    EXPECT_EQ(r.ok(), c.ok) << c.name << (r.ok() ? "" : ": " + r.error());
  }
}

TEST(StrictJson, KeepsNumberKinds) {
  // 4294967295 is the largest u32 and the next number is one too many. -1 fails as u32 but reads
  // as i64, and 1.0 and 1e2 are refused although their values are whole.
  auto r = parse_json_strict(R"([0, 4294967295, 4294967296, -1, 1.0, 1e2])");
  ASSERT_TRUE(r.ok());
  const Json& a = *r;
  EXPECT_EQ(json_as_u32(a[0]).value(), 0u);
  EXPECT_EQ(json_as_u32(a[1]).value(), 4294967295u);
  EXPECT_FALSE(json_as_u32(a[2]).ok());
  EXPECT_FALSE(json_as_u32(a[3]).ok());
  EXPECT_FALSE(json_as_u32(a[4]).ok());  // a fraction token is not an integer
  EXPECT_FALSE(json_as_u32(a[5]).ok());
  EXPECT_EQ(json_as_i64(a[3]).value(), -1);
}

// Builds text with exactly the given number of levels: nested(2) gives "[[0]]". The opening text
// may be longer than one character, which moves the columns expected below.
std::string nested(std::size_t levels, const std::string& open = "[", const std::string& close = "]",
                   const std::string& inner = "0") {
  std::string out;
  for (std::size_t i = 0; i < levels; ++i) out += open;
  out += inner;
  for (std::size_t i = 0; i < levels; ++i) out += close;
  return out;
}

// Values this deep would overflow the stack of every recursive copy, comparison and writer.
TEST(StrictJson, RefusesNestingDeeperThan128Levels) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      {"128 arrays", nested(128), ""},
      {"128 objects", nested(128, "{\"k\":", "}"), ""},
      {"129 arrays", nested(129), "parse error at line 1, column 129: nesting deeper than 128 levels"},
      {"129 objects, placed at the bracket", nested(129, "{\"k\":", "}"),
       "parse error at line 1, column 641: nesting deeper than 128 levels"},
      {"brackets inside strings do not count", "[\"[[[{{\\\"\"," + nested(127) + "]", ""},
      {"nor do they move the place", "[\"[[[{{\\\"\"," + nested(128) + "]",
       "parse error at line 1, column 139: nesting deeper than 128 levels"},
      {"line and column after line breaks", "[\n" + nested(128, " [", "]") + "]",
       "parse error at line 2, column 256: nesting deeper than 128 levels"},
      {"50,000 levels, as a hostile page or file sends them", nested(50000),
       "parse error at line 1, column 129: nesting deeper than 128 levels"},
  };
  for (const auto& c : cases) {
    auto r = parse_json_strict(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error();
      if (r.ok()) {
        // An accepted text must also yield the same value as the ordinary parser, so that counting
        // levels does not disturb the result.
        EXPECT_EQ(canonical_json(*r), canonical_json(Json::parse(c.text))) << c.name;
      }
    } else {
      EXPECT_EQ(r.ok() ? "<accepted>" : r.error(), c.error) << c.name;
    }
  }
  auto keep_last = [](const std::vector<std::string>&, const std::string&) { return false; };
  EXPECT_FALSE(parse_json_strict(nested(50000, "{\"a\":", "}"), keep_last).ok())
      << "readers with their own duplicate-key rule keep the bound";
}

TEST(StrictJson, DuplicateKeyMessageNamesTheKey) {
  auto r = parse_json_strict(R"({"email":"a","email":"b"})");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("email"), std::string::npos) << r.error();
}

TEST(CanonicalJson, SortsKeysByBytesAndIsCompact) {
  // Byte order puts "_" (0x5F) before "a" (0x61), and "B" (0x42) before "z" (0x7A). Nested objects
  // are sorted too, lists keep their order, and "é" is written as itself rather than as an escape.
  Json j = Json::parse(R"({"b":1,"a":{"z":[1,2],"B":"é"},"_":null})");
  EXPECT_EQ(canonical_json(j), R"({"_":null,"a":{"B":"é","z":[1,2]},"b":1})");
  EXPECT_EQ(pretty_json(Json::parse(R"({"version":2})")), "{\n  \"version\": 2\n}");
}

TEST(RecordView, ReadsObjectAndArrayForms) {
  // The order of this list gives the array form its meaning: "age" is third, so it is read from
  // position 2. The object form goes by name, and the unlisted key "extra" does no harm.
  const std::vector<std::string> fields{"id", "name", "age"};
  auto obj = Json::parse(R"({"name":"N","id":"1","age":3,"extra":true})");
  auto arr = Json::parse(R"(["1","N",3])");
  for (const Json* v : {&obj, &arr}) {
    auto rec = RecordView::open(*v, "Person", fields, RecordView::Form::ObjectOrArray);
    ASSERT_TRUE(rec.ok()) << rec.error();
    EXPECT_EQ(rec->string("id").value(), "1");
    EXPECT_EQ(rec->string("name").value(), "N");
    EXPECT_EQ(rec->u32("age").value(), 3u);
  }
  EXPECT_FALSE(RecordView::open(arr, "Person", fields).ok()) << "array form not allowed";
  // Opening a record with fields missing succeeds; the fault is reported only when the missing
  // field, or one of the wrong type, is asked for.
  const Json partial = Json::parse(R"({"id":"1"})");
  auto missing = RecordView::open(partial, "Person", fields);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->string("name").error(), "missing field `name`");
  EXPECT_EQ(missing->u32("id").error(), "invalid type: string \"1\", expected u32");
}

struct TextCase {
  const char* name;
  const char* in;
  const char* out;
};

// Only the ends are trimmed, so the space inside "a b" stays.
TEST(Text, TrimsUnicodeWhiteSpace) {
  const TextCase cases[] = {
      {"ascii", "  a b \t\n", "a b"},
      {"no-break space and ideographic space", "\u00a0\u3000x\u2003", "x"},
      {"next line and line separator", "\u0085x\u2028", "x"},
      {"zero width space is not white space", "\u200bx", "\u200bx"},
      {"only white space", " \u00a0 ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.name;
}

// Lower-casing depends on context and may change the length. A capital sigma becomes ς at the end
// of a word and σ elsewhere, so ΣΑΣ yields both, and U+0130 turns into two characters, growing
// from 2 bytes to 3.
TEST(Text, LowerCasesFullUnicode) {
  const TextCase cases[] = {
      {"ascii", "Ana@Example.ORG", "ana@example.org"},
      {"accented", "JOSÉ@ÉXAMPLE.PT", "josé@éxample.pt"},
      {"final sigma", "ΟΔΟΣ", "οδος"},
      {"sigma inside a word", "ΣΑΣ", "σας"},
      {"dotted capital I expands", "\u0130", "i\u0307"},
  };
  for (const auto& c : cases) EXPECT_EQ(lower_case(c.in), c.out) << c.name;
}

TEST(Text, CutsOnCharacterBoundary) {
  // The limit counts bytes, not characters. "aé" takes 1 + 2 bytes, so a limit of 2 falls inside é
  // and the whole letter is dropped; "€" takes 3, so nothing of it fits.
  EXPECT_EQ(cut_on_char_boundary("aé", 2), "a");
  EXPECT_EQ(cut_on_char_boundary("aé", 3), "aé");
  EXPECT_EQ(cut_on_char_boundary("€", 2), "");
}

// A cut sequence that could have become valid gets one mark for all its bytes. Where the second
// byte already rules the sequence out, as A0 does after ED or 90 after F4, the first byte gets a
// mark of its own and each byte after it gets another.
TEST(Text, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  // "a\xFF" and "b" are separate literals because a hex escape would otherwise take the b as
  // another digit.
  const std::pair<std::string, std::string> cases[] = {
      {"plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "plain \u00e9\u20ac\U0001F600"},
      {"a\xFF" "b", "a\uFFFD" "b"},
      {"\xF0\x9F\x98", "\uFFFD"},                      // a cut four-byte sequence: one mark
      {"\xE2\x82" "a", "\uFFFD" "a"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},                    // overlong
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},         // a surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\x80\xBF", "\uFFFD\uFFFD"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(decode_utf8_lossy(in), out) << in;
    // The in-place repair must agree with the copying decoder on every case here.
    std::string text = in;
    make_valid_utf8(text);
    EXPECT_EQ(text, out) << in;
    EXPECT_TRUE(is_valid_utf8(out)) << in;
  }
  // Text already in the target stays as it was; only the appended bytes are decoded.
  std::string prefix = "x: ";
  append_utf8_lossy(prefix, "\xFF");
  EXPECT_EQ(prefix, "x: \uFFFD");
}

TEST(Paths, OneHomeAndDataDirectoryForEveryone) {
  fixtures::TempHome home;
  EXPECT_EQ(home_dir().value(), home.path());
  EXPECT_EQ(lumivane_dir().value(), home.path() / ".lumivane");
  EXPECT_EQ(lumivane_config_path().value(), home.path() / ".lumivane" / "integrations.json");
  // An empty HOME falls back to the password database, for the agent as for the store.
  ::setenv("HOME", "", 1);
  // From here until HOME is set back, the paths lie in the account's real home and not in the
  // temporary folder.
  auto fallback = home_dir();
  ASSERT_TRUE(fallback.has_value());
  EXPECT_FALSE(fallback->empty());
  EXPECT_EQ(lumivane_dir().value(), *fallback / ".lumivane");
  EXPECT_EQ(lumivane_config_path().value(), *fallback / ".lumivane" / "integrations.json");
  ::setenv("HOME", home.path().c_str(), 1);
}

TEST(Time, FormatsRfc3339WithFewestFractionGroups) {
  using namespace std::chrono;
  // The fraction comes in groups of three digits, as few as hold the value exactly: none for zero,
  // 3 for 120 ms (.120, not .12), 6 for 1 us and 9 for 7 ns.
  const sys_seconds base = sys_days{year{2026} / 1 / 2} + hours{3} + minutes{4} + seconds{5};
  struct {
    nanoseconds extra;
    const char* text;
  } cases[] = {
      {0ns, "2026-01-02T03:04:05+00:00"},
      {120ms, "2026-01-02T03:04:05.120+00:00"},
      {1us, "2026-01-02T03:04:05.000001+00:00"},
      {7ns, "2026-01-02T03:04:05.000000007+00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_rfc3339_utc(time_point_cast<system_clock::duration>(base + c.extra)), c.text);
}

TEST(Uuid, IsVersion4) {
  std::string u = uuid_v4();
  ASSERT_EQ(u.size(), 36u);
  // In the 8-4-4-4-12 layout, position 14 opens the third group and holds the version. Position 19
  // opens the fourth, whose top two bits are 10, which leaves 8, 9, a or b.
  EXPECT_EQ(u[14], '4');
  EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
  EXPECT_NE(uuid_v4(), u);
}

TEST(PrivateFile, WritesOwnerOnlyAndReplacesWhole) {
  fixtures::TempHome home;
  auto path = home.path() / "secret.json";
  ASSERT_TRUE(write_private_file(path, "first").ok());
  EXPECT_EQ(fixtures::file_mode(path), 0600u);
  ::chmod(path.c_str(), 0644);
  // The mode was loosened to 0644 just above, so finding 0600 again shows that a rewrite does not
  // take over the old file's mode.
  ASSERT_TRUE(write_private_file(path, "second, longer").ok());
  EXPECT_EQ(fixtures::read_file(path), "second, longer");
  EXPECT_EQ(fixtures::file_mode(path), 0600u);
}

TEST(PrivateFile, FailureHalfWayLeavesTheOldFileWhole) {
  fixtures::TempHome home;
  auto path = home.path() / "auth.json";
  ASSERT_TRUE(write_private_file(path, "old content").ok());
  set_private_write_fault_for_tests(4);
  Status st = write_private_file(path, "new content that will not fit");
  set_private_write_fault_for_tests(std::nullopt);
  ASSERT_FALSE(st.ok());
  // 28 is the system's number for a full disk.
  EXPECT_NE(st.error().find("os error 28"), std::string::npos) << st.error();
  EXPECT_EQ(fixtures::read_file(path), "old content");
  std::size_t files = 0;
  // One entry means that only auth.json is left.
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(home.path())) ++files;
  EXPECT_EQ(files, 1u) << "the temporary file is removed";
}

// A write killed between its write and its rename leaves its temporary file; the next opening of
// the data directory clears it, and only it.
TEST(PrivateFile, LeftoversOfAKilledWriterAreClearedWhenTheDataDirectoryIsOpened) {
  fixtures::TempHome home;
  const auto dir = home.path() / ".lumivane";
  const std::string uuid = "0b9c3d4e-5f60-4a7b-8c9d-0e1f2a3b4c5d";
  const std::vector<std::string> leftovers = {".auth.json.tmp-" + uuid, ".data-key.enc.tmp-" + uuid,
                                              ".integrations.json.tmp-" + uuid, ".vault.enc.tmp-" + uuid};
  // Each name misses the pattern of a leftover by one detail: no uuid at the end, a base name the
  // store does not write, no leading dot, one character too many, or a uuid in capitals.
  const std::vector<std::string> kept = {
      "auth.json", ".auth.json.tmp-not-a-uuid", ".notes.txt.tmp-" + uuid, "auth.json.tmp-" + uuid,
      ".auth.json.tmp-" + uuid + "x", ".auth.json.tmp-0B9C3D4E-5F60-4A7B-8C9D-0E1F2A3B4C5D"};
  for (const auto& name : leftovers) fixtures::write_file(dir / name, "{\"half\":");
  for (const auto& name : kept) fixtures::write_file(dir / name, "x");
  // One more that a writer (of another process, say) still holds: it is being written.
  const auto busy = dir / (".auth.json.tmp-" + std::string("1b9c3d4e-5f60-4a7b-8c9d-0e1f2a3b4c5d"));
  fixtures::write_file(busy, "{");
  // A flock belongs to the opened file, not to the process, so this lock also holds against
  // another open in the same process.
  const int held = ::open(busy.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  // Merely asking for the data directory triggers the clearing. The lock has to be held until this
  // call returns, so the file is closed only afterwards.
  ASSERT_TRUE(lumivane_dir().ok());
  ::close(held);
  // Directory listings come in no fixed order, so both sides are compared as sets.
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir)) left.insert(e.path().filename().string());
  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert(busy.filename().string());
  EXPECT_EQ(left, expected);
}

TEST(PrivateFile, AFolderThatCannotBeFlushedFailsTheWrite) {
  fixtures::TempHome home;
  // The content itself can be written here; only the flush of the folder reports an error, and
  // that alone must fail the write.
  set_directory_sync_fault_for_tests(EIO);
  Status st = write_private_file(home.path() / "auth.json", "content");
  set_directory_sync_fault_for_tests(std::nullopt);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Input/output error (os error 5)");
}

TEST(PrivateFile, MissingFolderGivesTheSystemText) {
  fixtures::TempHome home;
  // The parent folder does not exist, and the write must report that instead of creating it.
  Status st = write_private_file(home.path() / "nope" / "f", "x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "No such file or directory (os error 2)");
}

}  // namespace
