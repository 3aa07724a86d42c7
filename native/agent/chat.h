#pragma once

#include <optional>
#include <string>

#include "util/json.h"
#include "util/ordered_json.h"
#include "util/result.h"

namespace lumivane {

struct AgentScanRequest {
  std::string handle;
  std::optional<std::string> context;
  std::string language;
};

struct HermesSessionChatRequest {
  std::string message;
  std::string language;
  std::optional<std::string> hermesSessionId;
  Json context;
};

Result<AgentScanRequest> read_agent_scan_request(const Json& value);
Result<HermesSessionChatRequest> read_session_chat_request(const Json& value);

// One-shot skill run: a fresh session titled "lumivane-scan", one chat post, the JSON of the reply.
Result<Json> hermes_chat(const std::string& prompt, const std::string& language);
Result<Json> hermes_scan(const AgentScanRequest& request);
Result<Json> hermes_correlate(const std::string& node_id, const std::string& language);
// One turn of a case's chat: HermesSessionChatResponse.
Result<OrderedJson> hermes_session_chat(const HermesSessionChatRequest& request);

// The first `count` characters of a UTF-8 text.
std::string first_characters(const std::string& text, std::size_t count);

}  // namespace lumivane
