/*
 * Reads JSON in one forward pass and writes its compact, key-sorted text straight into an output
 * string, without building a document tree. `Canon` is the cursor: its value methods recurse
 * through objects and arrays, append to the caller's string and answer false at the first thing
 * they refuse. `canonical_text` runs it over one value; `scan_workspace` walks the top object with
 * it, parting sessions from other members and taking over known session texts unread. After a
 * false, cursor and output stand half-way, so both functions drop them and answer nothing.
 */
#include "workspace_scan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <charconv>
#include <cstring>

#include <nlohmann/json.hpp>

#include "util/json.h"

namespace lumivane {
namespace {

// The full reader's bound: a text it refuses for its depth must not be taken here.
constexpr int kMaxDepth = static_cast<int>(kMaxJsonDepth);
constexpr std::size_t kMaxIntegerDigits = 18;  // always fits a 64-bit integer

// Bytes that stand for themselves inside a string token: printable ASCII but the quote and the
// backslash.
constexpr auto kPlain = [] {
  // Bytes from 0x80 up stay false, so string() stops at each of them and checks it as UTF-8. 0x7F
  // counts as plain, since JSON allows it raw.
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// Holds offsets rather than views, since the output may reallocate while later members are
// appended.
struct Member {
  std::string key;        // decoded
  std::size_t begin = 0;  // its `"key":value` text in the output
  std::size_t end = 0;
};

// Writes the canonical text of one JSON value as it reads it. Every method answers false for
// text it refuses or leaves to the full reader.
class Canon {
 public:
  // Keeps pointers into `text` without a copy, so the text must outlive the reader and the views
  // cut from its positions.
  Canon(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool at_end() {
    skip_space();
    return p_ == end_;
  }
  // Where reading stands, and where the next token starts.
  const char* here() const { return p_; }
  // Unlike here(), this moves past white space first, so a raw text cut from this point has no
  // leading blanks and can match a later skip_text() byte for byte.
  const char* position() {
    skip_space();
    return p_;
  }
  // Steps over `raw` when the input goes on with exactly that text and then a comma or a closing
  // brace, which is where a member's value ends.
  bool skip_text(std::string_view raw) {
    skip_space();
    if (raw.empty() || static_cast<std::size_t>(end_ - p_) < raw.size() ||
        std::memcmp(p_, raw.data(), raw.size()) != 0)
      return false;
    const char* after = p_ + raw.size();
    while (after != end_ && (*after == ' ' || *after == '\n' || *after == '\r' || *after == '\t')) ++after;
    // With `raw` as `1` and input `12` the bytes match but the value goes on, so the next
    // character decides. The look-ahead uses its own pointer: on a refusal `p_` still stands at
    // the value, and the caller can read it the ordinary way.
    if (after == end_ || (*after != ',' && *after != '}')) return false;
    p_ += raw.size();
    return true;
  }
  bool peek(char c) {
    skip_space();
    return p_ != end_ && *p_ == c;
  }
  // Consumes the character only on a match, so callers can try `,` and then the closing bracket.
  bool expect(char c) {
    if (!peek(c)) return false;
    ++p_;
    return true;
  }

  // `depth` counts the containers already open around this value. object() and array() get one
  // more and compare it with kMaxDepth before recursing, which bounds the call stack.
  bool value(std::string& out, int depth) {
    skip_space();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': return string(&out, nullptr);
      case 't': return literal(out, "true");
      case 'f': return literal(out, "false");
      case 'n': return literal(out, "null");
      default: return number(out);
    }
  }

  // A string token: its canonical text appended to `out` and its text to `decoded`, each when
  // given.
  bool string(std::string* out, std::string* decoded) {
    const char* start = ++p_;  // past the opening quote
    bool escaped = false;
    for (;;) {
      while (p_ != end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c == '\\') {
        escaped = true;
        if (++p_ == end_) return false;
        // Steps over the escaped byte whatever it is, so that an escaped quote does not end the
        // token. unescape() judges later whether the escape is a valid one.
        ++p_;
      } else if (c < 0x80 || !utf8_sequence()) {
        return false;  // a raw control byte or broken UTF-8
      }
    }
    std::string_view raw(start, static_cast<std::size_t>(p_ - start));
    ++p_;  // the closing quote
    if (!escaped) {
      if (out) {
        out->push_back('"');
        out->append(raw);
        out->push_back('"');
      }
      if (decoded) decoded->assign(raw);
      return true;
    }
    std::string text;
    if (!unescape(raw, text)) return false;
    if (out) write_escaped(*out, text);
    if (decoded) *decoded = std::move(text);
    return true;
  }

  // The members of an object one by one: `f(key)` reads each value.
  template <class F>
  bool members(F&& f) {
    if (!expect('{')) return false;
    if (expect('}')) return true;
    for (;;) {
      // A comma must lead to another quoted key, so `{"a":1,}` is refused here. Repeated keys are
      // not noticed at this level; object() and scan_workspace() look for them.
      if (!peek('"')) return false;
      std::string key;
      if (!string(nullptr, &key) || !expect(':') || !f(std::move(key))) return false;
      if (expect(',')) continue;
      return expect('}');
    }
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool object(std::string& out, int depth) {
    if (depth > kMaxDepth) return false;
    out.push_back('{');
    // Members of all open objects share one stack; this object's start at `base`.
    const std::size_t base = stack_.size();
    bool sorted = true;
    const bool ok = members([&](std::string key) {
      if (stack_.size() > base) out.push_back(',');
      Member m{std::move(key), out.size(), 0};
      write_escaped(out, m.key);
      out.push_back(':');
      if (!value(out, depth)) return false;
      m.end = out.size();
      // An equal neighbour clears `sorted` too, which sends it to the duplicate check below. Keys
      // that stay strictly ascending cannot hold a repeat.
      if (stack_.size() > base && !(stack_.back().key < m.key)) sorted = false;
      stack_.push_back(std::move(m));
      return true;
    });
    if (!ok) return false;
    if (!sorted) {
      std::vector<Member> list(std::make_move_iterator(stack_.begin() + base),
                               std::make_move_iterator(stack_.end()));
      std::sort(list.begin(), list.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
      for (std::size_t i = 1; i < list.size(); ++i)
        if (list[i - 1].key == list[i].key) return false;  // a repeated key
      // The lowest offset is where this object's first member was written. For `{"b":1,"a":2}` at
      // the start of the output, `first` is 1 and `a` spans 7 to 12, so its five bytes are taken
      // from offset 6 of `region`. The copy is needed because the rewrite goes over the same
      // bytes.
      const std::size_t first = std::min_element(list.begin(), list.end(), [](const Member& a, const Member& b) {
                                  return a.begin < b.begin;
                                })->begin;
      const std::string region = out.substr(first);
      out.resize(first);
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out.push_back(',');
        out.append(region, list[i].begin - first, list[i].end - list[i].begin);
      }
    }
    // Drops this object's members, so the enclosing object finds its own last key on top again.
    stack_.resize(base);
    out.push_back('}');
    return true;
  }

  bool array(std::string& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;
    out.push_back('[');
    if (expect(']')) {
      out.push_back(']');
      return true;
    }
    for (;;) {
      // In `[1,]` the comma leads back here, value() meets `]` and number() refuses it.
      if (!value(out, depth)) return false;
      if (expect(',')) {
        out.push_back(',');
        continue;
      }
      if (!expect(']')) return false;
      out.push_back(']');
      return true;
    }
  }

  bool literal(std::string& out, std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return false;
    // What follows the word is not checked here: in `truex` the `x` is refused by whoever expects
    // a comma, a bracket or the end.
    p_ += word.size();
    out.append(word);
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  bool number(std::string& out) {
    const char* start = p_;
    if (p_ != end_ && *p_ == '-') ++p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    // A leading zero stands alone: in `01` the token ends after `0`, and the caller then refuses
    // the `1`.
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    bool integer = true;
    if (p_ != end_ && *p_ == '.') {
      integer = false;
      if (++p_ == end_ || !is_digit(*p_)) return false;
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    std::string_view token(start, static_cast<std::size_t>(p_ - start));
    if (integer) {
      // The minus sign is not a digit, so `-` with 18 digits still passes.
      const std::size_t digits = token.size() - (token[0] == '-');
      if (digits > kMaxIntegerDigits) return false;
      out.append(token == "-0" ? std::string_view("0") : token);  // an integer has no sign of zero
      return true;
    }
    // Fractions and exponents are read as doubles and written as the full writer writes them.
    double d = 0;
    // `1e999` is out of range and refused. `1e2` reads as 100 and is written as `100.0`, since the
    // library's own number writer marks doubles with a fraction.
    const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), d);
    if (ec != std::errc() || ptr != token.data() + token.size() || !std::isfinite(d)) return false;
    char buf[64];
    char* last = nlohmann::detail::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, static_cast<std::size_t>(last - buf));
    return true;
  }

  // One well-formed UTF-8 sequence of two to four bytes at p_.
  bool utf8_sequence() {
    const auto b0 = static_cast<unsigned char>(*p_);
    int more;
    // These bounds narrow the second byte alone. After 0xE0 and 0xF0 the raised `lo` bars overlong
    // forms; after 0xED the lowered `hi` bars surrogates, and after 0xF4 code points above
    // U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) more = 1;
    else if (b0 == 0xE0) more = 2, lo = 0xA0;
    else if (b0 >= 0xE1 && b0 <= 0xEC) more = 2;
    else if (b0 == 0xED) more = 2, hi = 0x9F;
    else if (b0 >= 0xEE && b0 <= 0xEF) more = 2;
    else if (b0 == 0xF0) more = 3, lo = 0x90;
    else if (b0 >= 0xF1 && b0 <= 0xF3) more = 3;
    else if (b0 == 0xF4) more = 3, hi = 0x8F;
    else return false;
    if (end_ - p_ <= more) return false;
    for (int i = 1; i <= more; ++i) {
      const auto b = static_cast<unsigned char>(p_[i]);
      if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return false;
    }
    p_ += more + 1;
    return true;
  }

  static int hex4(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) return -1;
    int v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const char c = s[i];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return -1;
    }
    return v;
  }

  static void put_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // The text of a string token's inside (already checked for raw control bytes and UTF-8).
  static bool unescape(std::string_view raw, std::string& text) {
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
      if (raw[i] != '\\') {
        text.push_back(raw[i++]);
        continue;
      }
      // This byte exists, because string() stepped over one after each backslash before cutting
      // `raw`.
      const char e = raw[i + 1];
      i += 2;
      switch (e) {
        case '"': text.push_back('"'); break;
        case '\\': text.push_back('\\'); break;
        case '/': text.push_back('/'); break;
        case 'b': text.push_back('\b'); break;
        case 'f': text.push_back('\f'); break;
        case 'n': text.push_back('\n'); break;
        case 'r': text.push_back('\r'); break;
        case 't': text.push_back('\t'); break;
        case 'u': {
          int cp = hex4(raw, i);
          if (cp < 0) return false;
          i += 4;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a lone low surrogate
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= raw.size() || raw[i] != '\\' || raw[i + 1] != 'u') return false;
            // hex4() gives -1 for missing or wrong digits, which the range test below refuses as
            // well.
            const int low = hex4(raw, i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            i += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          put_utf8(text, static_cast<unsigned>(cp));
          break;
        }
        default: return false;
      }
    }
    return true;
  }

  // A string as the full writer writes it: quotes, backslashes and control bytes escaped.
  static void write_escaped(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t plain = 0;  // start of the run not yet written
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      // Bytes from 0x80 up pass through unescaped; they were checked as UTF-8 when the token was
      // read.
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out.append(text, plain, i - plain);
      plain = i + 1;
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: {
          const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
          out.append(u, sizeof u);
        }
      }
    }
    out.append(text, plain, text.size() - plain);
    out.push_back('"');
  }

  const char* p_;
  const char* end_;
  std::vector<Member> stack_;
};

}  // namespace

std::optional<std::string> canonical_text(std::string_view json) {
  Canon c(json);
  std::string out;
  out.reserve(json.size());
  if (!c.value(out, 0) || !c.at_end()) return std::nullopt;
  return out;
}

// `raw_sessions` points into `text`, so the text must outlive the result. The views that `known`
// hands out are copied and need to last just for the call.
std::optional<WorkspaceParts> scan_workspace(std::string_view text, const KnownSessions& known) {
  Canon c(text);
  WorkspaceParts parts;
  std::vector<std::pair<std::string, std::string_view>> raws;  // id -> its text in the input
  std::vector<std::pair<std::string, std::string>> top;  // every top-level member
  std::vector<std::string> top_keys;
  bool sessions_object = false;
  const bool ok = c.members([&](std::string key) {
    top_keys.push_back(key);
    // A `sessions` member that is no object falls through and is kept as an ordinary top-level
    // member.
    if (key == "sessions" && c.peek('{')) {
      sessions_object = true;
      return c.members([&](std::string id) {
        std::string session;
        std::optional<KnownSession> seen = known ? known(id) : std::nullopt;
        const char* start = c.position();
        if (seen && c.skip_text(seen->raw)) {
          // The very text an earlier read found valid here, at the same depth.
          session.assign(seen->canonical);
        } else if (!c.value(session, 2)) {  // inside the top object and `sessions`
          return false;
        }
        const std::string_view raw(start, static_cast<std::size_t>(c.here() - start));
        raws.emplace_back(id, raw);
        parts.sessions.emplace_back(std::move(id), std::move(session));
        return true;
      });
    }
    std::string value;
    // string() gives both forms in one read: the canonical text goes to `top` and the decoded one
    // becomes the active id.
    if (key == "activeSessionId" && c.peek('"')) {
      std::string id;
      if (!c.string(&value, &id)) return false;
      parts.active_id = std::move(id);
    } else if (!c.value(value, 1)) {
      return false;
    }
    top.emplace_back(std::move(key), std::move(value));
    return true;
  });
  if (!ok || !c.at_end()) return std::nullopt;

  // members() lets repeated keys through, so the top level is checked here, before the result is
  // put together.
  std::sort(top_keys.begin(), top_keys.end());
  if (std::adjacent_find(top_keys.begin(), top_keys.end()) != top_keys.end()) return std::nullopt;
  // Without a `sessions` object each top-level member counts as a session, `activeSessionId`
  // included.
  if (!sessions_object) parts.sessions = std::move(top);
  std::sort(parts.sessions.begin(), parts.sessions.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  if (sessions_object) {
    // Sorted by the same key as `parts.sessions`, so index i means the same session in both lists.
    // Repeated ids, whose order could differ, are refused below.
    std::sort(raws.begin(), raws.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [id, raw] : raws) parts.raw_sessions.push_back(raw);
  }
  for (std::size_t i = 1; i < parts.sessions.size(); ++i)
    if (parts.sessions[i - 1].first == parts.sessions[i].first) return std::nullopt;
  if (parts.active_id && parts.active_id->empty()) parts.active_id.reset();
  return parts;
}

}  // namespace lumivane
