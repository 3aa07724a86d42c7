/*
 * Builds the chat prompt for the agent and takes the agent's replies apart. An answer's JSON is
 * reduced to its reply text, and from such text come the proposed graph edits and the words to
 * display. The prompt and the two functions that look for edits share one fence marker, so they
 * agree on where the edits lie. All parsing goes through parse_agent_json; text that does not
 * parse yields nullopt or is shown as it stands, never an error. Nothing here keeps state between
 * calls.
 */
#include "agent/replies.h"

#include "util/text.h"

namespace lumivane {
namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kCanvasMarker = "```canvas_actions";
constexpr std::string_view kJsonMarker = "```json";

// The text of a fenced block opened by `marker`: what follows the marker's first occurrence up
// to the next fence, trimmed; nothing without a closing fence.
std::optional<std::string> fenced_block(std::string_view text, std::string_view marker) {
  auto at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view after = text.substr(at + marker.size());
  // The search starts behind the marker, since the marker's own backticks would otherwise match as
  // the closing fence.
  auto end = after.find(kFence);
  if (end == std::string_view::npos) return std::nullopt;
  return trim_white_space(after.substr(0, end));
}

// A missing key, a value that is not a string and a context that is not an object all give "",
// which makes the prompt builder leave that line out.
std::string context_text(const Json& context, const char* key) {
  if (!context.is_object()) return "";
  auto it = context.find(key);
  if (it == context.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// A value refused by the check prints as 0, so the graph line is complete whatever the context
// holds. The check must come before the unsigned read, which would turn a negative number into a
// huge one.
std::string context_count(const Json& context, const char* key) {
  if (!context.is_object()) return "0";
  auto it = context.find(key);
  if (it == context.end() || !is_non_negative_integer(*it)) return "0";
  return std::to_string(it->get<std::uint64_t>());
}

// The pointer leads into `object` and is valid only while that object lives unchanged.
const Json* string_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

std::optional<Json> parse_agent_json(std::string_view text) {
  // A key met twice keeps its later value; the nesting bound holds here as for every reader.
  auto value = parse_json_strict(text, [](const std::vector<std::string>&, const std::string&) { return false; });
  // The parser's failure text is dropped here: callers only try the next form of the reply.
  if (!value) return std::nullopt;
  return std::move(value).value();
}

std::string build_session_chat_prompt(std::string_view message, const Json& context, std::string_view language) {
  // A missing or non-string name keeps "Case"; an empty string is used as given.
  std::string case_name = "Case";
  if (context.is_object()) {
    if (auto it = context.find("caseName"); it != context.end() && it->is_string()) case_name = it->get<std::string>();
  }
  const std::string scan_target = context_text(context, "scanTarget");
  const std::string selected = context_text(context, "selectedNodeId");

  std::string p = "You are Hermes on Lumivane \u2014 a human-in-the-loop investigation desk.\n";
  p += "Case: " + case_name + "\n";
  if (!scan_target.empty()) p += "Scan target: " + scan_target + "\n";
  if (!selected.empty()) p += "Selected node: " + selected + "\n";
  p += "Graph: " + context_count(context, "nodeCount") + " nodes, " + context_count(context, "edgeCount") +
       " edges. Telegram stream: " + context_count(context, "recentStreamCount") + " recent messages.\n";
  p += "\n";
  p += "Rules:\n";
  p += "- Plain conversational prose only in your main reply. No JSON, no code fences, no robotic lists unless asked.\n";
  p += "- Be concise, natural, and nuanced. Understand implicit intent.\n";
  p += "- Do NOT invoke scan/correlate/brief skills unless explicitly requested.\n";
  p += "- Graph edits (DROVANT or halo layout): append ONE block at the end only when proposing changes:\n";
  // Written from the same constant that extract_canvas_actions searches for, so a change of the
  // marker reaches both the instruction and the reader.
  p += std::string(kCanvasMarker) + "\n";
  p += R"({"type":"canvas_actions","agent_message":"brief summary","actions":[...]})" "\n";
  p += std::string(kFence) + "\n";
  // Only the exact code "pt" selects Portuguese; every other value gives English.
  p += language == "pt" ? "Reply in Portuguese (Brazil).\n" : "Reply in English.\n";
  p += "\n";
  p += "Analyst:\n";
  p += message;
  return p;
}

// The presence of a key decides, not its type: {"output":null,"content":"hi"} stops at `output`
// and comes back as the JSON of the whole answer. The same happens when none of the keys is there.
std::string extract_hermes_chat_text(Json answer) {
  Json* deciding = nullptr;
  if (answer.is_object()) {
    if (auto it = answer.find("output"); it != answer.end()) {
      deciding = &*it;
    } else if (auto it2 = answer.find("content"); it2 != answer.end()) {
      deciding = &*it2;
    } else if (auto m = answer.find("message"); m != answer.end() && m->is_object()) {
      if (auto c = m->find("content"); c != m->end()) deciding = &*c;
    }
  }
  // Moved out, not copied: a long reply is held once.
  if (deciding && deciding->is_string()) return std::move(deciding->get_ref<std::string&>());
  return canonical_json(answer);
}

std::optional<Json> extract_json_from_response(std::string_view text) {
  if (auto whole = parse_agent_json(text)) return whole;
  if (auto block = fenced_block(text, kJsonMarker)) {
    if (auto value = parse_agent_json(*block)) return value;
  }
  // The last resort for JSON inside prose: `Done: {"a":1}.` yields {"a":1}. With two separate
  // objects the span also covers the words between them, so it does not parse and the result is
  // nullopt.
  auto open = text.find('{');
  auto close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  return parse_agent_json(text.substr(open, close - open + 1));
}

// A block that does not parse falls through to the reading of the whole reply. That bare form must
// be an object with the right `type` or an `actions` key, so that other JSON is not taken for
// graph edits; a fenced block needs no such proof.
std::optional<Json> extract_canvas_actions(std::string_view text) {
  if (auto block = fenced_block(text, kCanvasMarker)) {
    if (auto value = parse_agent_json(*block)) return value;
  }
  auto whole = parse_agent_json(text);
  if (!whole || !whole->is_object()) return std::nullopt;
  if (const Json* type = string_member(*whole, "type"); type && *type == "canvas_actions") return whole;
  if (whole->contains("actions")) return whole;
  return std::nullopt;
}

std::string normalize_chat_display(std::string_view text, const std::optional<Json>& block) {
  std::string shown = trim_white_space(text);
  // Only a reply with a canvas block costs a second copy.
  std::optional<std::string> without_block;
  if (auto at = shown.find(kCanvasMarker); at != std::string::npos) {
    auto end = shown.find(kFence, at + kCanvasMarker.size());
    if (end != std::string::npos)
      without_block = trim_white_space(shown.substr(0, at) + shown.substr(end + kFence.size()));
  }
  // The block's own non-empty summary wins over the prose around it.
  if (block) {
    if (const Json* m = string_member(*block, "agent_message"); m && !m->get<std::string>().empty())
      return m->get<std::string>();
  }
  // When the reply is nothing but a block, cutting it out leaves nothing, so the full text stays.
  if (without_block && !without_block->empty()) shown = std::move(*without_block);
  if (shown.empty()) return shown;
  // A cheap look at both ends spares ordinary prose a parse. An object without either message key
  // is shown as its raw text.
  if (shown.front() == '{' && shown.back() == '}') {
    if (auto value = parse_agent_json(shown)) {
      if (const Json* m = string_member(*value, "agent_message")) return m->get<std::string>();
      if (const Json* m = string_member(*value, "message")) return m->get<std::string>();
    }
  }
  return shown;
}

}  // namespace lumivane
