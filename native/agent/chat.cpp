/*
 * Turns agent requests into prompts for the gateway and the gateway's replies into JSON for the
 * page. Both request paths first open a run, then settle on a session, post one prompt to its chat
 * and read the text of the reply. Scans and correlations take a new session each time and fail
 * unless the reply holds JSON, while a case's chat can go on in an earlier session and may come
 * back without canvas actions. A failing step ends the request with its own error.
 */
#include "agent/chat.h"

#include "agent/gateway_client.h"
#include "agent/integration_config.h"
#include "agent/readiness.h"
#include "agent/replies.h"

namespace lumivane {
namespace {

constexpr std::size_t kPreviewCharacters = 240;

// What every agent request of one command run shares: the configuration, the ready gateway,
// its key and one client.
struct GatewayRun {
  // The order of the steps matters: the config decides which gateway is made ready and which key
  // is used, and the online check needs both the base address and the key.
  IntegrationConfigPayload config;
  std::string base;
  std::string key;
  HttpClient client;
};

Status open_gateway_run(GatewayRun& run) {
  // With no readable config the run goes on with the hosted default instead of failing.
  run.config = read_lumivane_config().value_or(hosted_default_config());
  LV_ASSIGN(run.base, ensure_local_gateway_ready(run.config));
  run.key = gateway_api_key(run.config);
  return ensure_hermes_online(run.client, run.base, run.key);
}

// A session id as one path segment: the id comes from the page or the gateway, and a "/", "?",
// "#" or dot segment in it must not send the keyed request to another path of the gateway.
std::string path_segment(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned so that the shift below gives an index from 0 to 15 even for
  // bytes of 0x80 and above: "é" (C3 A9) becomes "%C3%A9", and "a/b" becomes "a%2Fb".
  for (unsigned char c : id) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

Result<std::string> post_chat(GatewayRun& run, const std::string& session, const std::string& prompt,
                              const std::string& language) {
  Json body = {{"input", prompt}, {"language", language}};
  LV_ASSIGN(Json reply, hermes_request(run.client, "POST", run.base, "/api/sessions/" + path_segment(session) + "/chat",
                                       run.key, &run.config, body));
  return extract_hermes_chat_text(std::move(reply));
}

}  // namespace

Result<AgentScanRequest> read_agent_scan_request(const Json& value) {
  LV_ASSIGN(RecordView view, RecordView::open(value, "AgentScanRequest", {"handle", "context", "language"},
                                              RecordView::Form::ObjectOrArray));
  AgentScanRequest r;
  LV_ASSIGN(r.handle, view.string("handle"));
  LV_ASSIGN(r.context, view.optional_string("context"));
  LV_ASSIGN(r.language, view.string("language"));
  return r;
}

Result<HermesSessionChatRequest> read_session_chat_request(const Json& value) {
  LV_ASSIGN(RecordView view,
            RecordView::open(value, "HermesSessionChatRequest", {"message", "language", "hermesSessionId", "context"},
                             RecordView::Form::ObjectOrArray));
  HermesSessionChatRequest r;
  LV_ASSIGN(r.message, view.string("message"));
  LV_ASSIGN(r.language, view.string("language"));
  LV_ASSIGN(r.hermesSessionId, view.optional_string("hermesSessionId"));
  // Here context may be of whatever JSON type, so no typed read would report its absence; this
  // check does, by the field's name.
  if (!view.find("context")) return fail("missing field `context`");
  LV_ASSIGN(r.context, view.any("context"));
  return r;
}

// Each round steps over one lead byte and then its continuation bytes (10xxxxxx), so the cut never
// splits a character. For "éa" and a count of 1, i goes to 1, passes A9 and stops at 2, giving
// "é". A text shorter than the count comes back whole.
std::string first_characters(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < count; ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

Result<Json> hermes_chat(const std::string& prompt, const std::string& language) {
  GatewayRun run;
  LV_TRY(open_gateway_run(run));
  LV_ASSIGN(std::string session,
            create_hermes_session(run.client, run.base, run.key, &run.config, "lumivane-scan", language));
  LV_ASSIGN(std::string text, post_chat(run, session, prompt, language));
  // The reply is free text, so the JSON has to be found in it; if there is none, the error quotes
  // only the first 240 characters, cut on a character boundary.
  if (auto value = extract_json_from_response(text)) return *value;
  return fail("Hermes returned no parseable JSON. Response preview: " + first_characters(text, kPreviewCharacters));
}

Result<Json> hermes_scan(const AgentScanRequest& request) {
  // Only an absent context gets the default wording; one given as an empty string is used as it
  // is.
  const std::string context = request.context.value_or("institutional review scan");
  return hermes_chat("/lumivane-scan " + request.handle + " " + context +
                         "\n\nReturn ONLY valid JSON matching the Lumivane scan schema.",
                     request.language);
}

Result<Json> hermes_correlate(const std::string& node_id, const std::string& language) {
  return hermes_chat("/lumivane-correlate node_id=" + node_id +
                         "\n\nReturn ONLY JSON with correlateNodes and correlateEdges arrays.",
                     language);
}

Result<OrderedJson> hermes_session_chat(const HermesSessionChatRequest& request) {
  GatewayRun run;
  LV_TRY(open_gateway_run(run));
  std::string session;
  // An empty id counts as none, so the first turn of a chat may send either; a new session then
  // takes its title from the case's context.
  if (request.hermesSessionId && !request.hermesSessionId->empty()) {
    session = *request.hermesSessionId;
  } else {
    LV_ASSIGN(session, create_hermes_session(run.client, run.base, run.key, &run.config,
                                             hermes_session_title(request.context), request.language));
  }
  const std::string prompt = build_session_chat_prompt(request.message, request.context, request.language);
  LV_ASSIGN(std::string text, post_chat(run, session, prompt, request.language));
  // The actions are taken from the raw reply before the display text is made, because that step
  // needs both the reply and what was found in it.
  std::optional<Json> actions = extract_canvas_actions(text);
  OrderedJson out = OrderedJson::object();
  out["message"] = normalize_chat_display(text, actions);
  // Returned even when it came with the request, so the page can send it back with the next turn
  // and stay in the same session.
  out["hermesSessionId"] = session;
  out["canvasActions"] = actions.value_or(Json(nullptr));  // the block itself keeps ascending keys
  return out;
}

}  // namespace lumivane
