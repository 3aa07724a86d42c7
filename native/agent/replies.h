#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace lumivane {

// Any JSON text as the agent or the gateway writes it (white space around it allowed).
std::optional<Json> parse_agent_json(std::string_view text);

std::string build_session_chat_prompt(std::string_view message, const Json& context, std::string_view language);

// The reply text of a gateway chat answer: `output`, else `content`, else `message.content`;
// the answer's compact JSON when the deciding value is not a string.
std::string extract_hermes_chat_text(Json answer);

// The whole text as JSON, else the first ```json block, else the span from the first "{" to
// the last "}".
std::optional<Json> extract_json_from_response(std::string_view text);

// The graph edits that a chat reply proposes: the first ```canvas_actions block, else the whole
// reply when it is such a block written bare.
std::optional<Json> extract_canvas_actions(std::string_view text);

// The text to show for a chat reply.
std::string normalize_chat_display(std::string_view text, const std::optional<Json>& block);

}  // namespace lumivane
