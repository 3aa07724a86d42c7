/*
 * Answers the telegram commands by checking their arguments and then either running the bridge
 * once or driving the live monitor. A one-shot command turns its arguments into credentials and
 * fields, refuses any bridge text with a NUL in it, and passes the rest to `run_bridge`, whose
 * data or failure becomes the answer. The monitor commands work instead on the one state in the
 * command context, whose lock keeps start, stop and the running query from overlapping. The table
 * at the end ties the command names to their handlers.
 */
#include <string>
#include <vector>

#include "router.h"
#include "telegram/bridge_runner.h"
#include "telegram/monitor.h"
#include "telegram/monitor_state.h"

namespace lumivane {
namespace {

// The `request` argument: a record given as an object or as the array of its values in field
// order, handed to `read`. Every failure names the argument.
template <class T, class F>
Result<T> read_request(const Args& args, std::string_view record, std::vector<std::string> fields,
                       F read) {
  const Json* v = args.find("request");
  if (!v) return args.missing("request");
  // In array form a value is known only by its place, so the order of `fields` is part of the
  // contract with the caller: with phone, apiId, apiHash, the array ["+100", "7", "ab"] gives
  // apiId "7". Reordering a list breaks callers that send arrays, while those that send objects
  // notice nothing.
  auto view = RecordView::open(*v, record, std::move(fields), RecordView::Form::ObjectOrArray);
  if (!view.ok()) return args.refuse("request", view.error());
  Result<T> r = read(*view);
  // The readers' errors name at most a field; the argument's name is added here, once for all of
  // them.
  if (!r.ok()) return args.refuse("request", r.error());
  return r;
}

// A text handed to the bridge on its command line or in its environment, where a NUL would
// silently cut it short ("@a\0--evil" would arrive as "@a").
Status refuse_nul(std::string_view key, std::string_view value) {
  // The search covers the view's whole length, so a NUL in the middle or at the end is found too.
  // An empty text passes.
  if (value.find('\0') == std::string_view::npos) return {};
  return fail("`" + std::string(key) + "` holds a NUL character, which cannot be passed to the Telegram bridge");
}

// For a field inside a record. Its refusal goes up bare, because `read_request` adds the
// argument's name.
Result<std::string> bridge_text(const RecordView& r, std::string_view key) {
  LV_ASSIGN(std::string value, r.string(key));
  LV_TRY(refuse_nul(key, value));
  return value;
}

// For a top-level argument. No `read_request` stands above it, so it ties the refusal to the
// argument itself.
Result<std::string> bridge_arg(const Args& args, std::string_view key) {
  LV_ASSIGN(std::string value, args.string(key));
  if (Status st = refuse_nul(key, value); !st) return args.refuse(key, st.error());
  return value;
}

struct Credentials {
  std::string api_id;
  std::string api_hash;
};

// The id is read before the hash, so when both are bad the failure speaks of the id.
Result<Credentials> read_credentials(const RecordView& r) {
  LV_ASSIGN(std::string id, bridge_text(r, "apiId"));
  LV_ASSIGN(std::string hash, bridge_text(r, "apiHash"));
  return Credentials{std::move(id), std::move(hash)};
}

Result<Json> run(std::vector<std::string> args, const Credentials& c, const BridgeSecrets& secrets = {}) {
  return run_bridge(args, c.api_id, c.api_hash, secrets);
}

// An absent key, a null and a value of another type, such as a number, all come out as null.
Json string_or_null(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? *it : Json(nullptr);
}

// Anything unexpected in the bridge's data reads as "not signed in" and nulls; keys in declared
// order.
OrderedJson telegram_status_record(const Json& data) {
  // All four keys are set up front, so every return below gives the full record and later
  // assignments keep the order. For example, {"authorized": true, "me": {"username": "ana"}} gives
  // true, "ana", null, null.
  OrderedJson status{{"authorized", false}, {"username", nullptr}, {"firstName", nullptr}, {"phone", nullptr}};
  if (!data.is_object()) return status;
  auto authorized = data.find("authorized");
  // The type is tested before the value is taken, so 1 or "true" reads as false instead of
  // throwing.
  status["authorized"] = authorized != data.end() && authorized->is_boolean() && authorized->get<bool>();
  auto me = data.find("me");
  if (me != data.end() && me->is_object()) {
    for (const char* key : {"username", "firstName", "phone"}) status[key] = string_or_null(*me, key);
  }
  return status;
}

// Only odd data reads as "not signed in"; a bridge run that fails is passed on as a failure, so
// the caller can tell the two apart.
Result<OrderedJson> telegram_status(const Args& args, const CommandContext&) {
  LV_ASSIGN(std::string api_id, bridge_arg(args, "apiId"));
  LV_ASSIGN(std::string api_hash, bridge_arg(args, "apiHash"));
  // Without both credentials the answer is known, so no process is started. The null gives the
  // default record.
  if (api_id.empty() || api_hash.empty()) return telegram_status_record(Json(nullptr));
  LV_ASSIGN(Json data, run_bridge({"status"}, api_id, api_hash));
  return telegram_status_record(data);
}

struct PhoneRequest {
  std::string phone;
  Credentials credentials;
};

Result<PhoneRequest> read_phone_request(const RecordView& r) {
  LV_ASSIGN(std::string phone, bridge_text(r, "phone"));
  LV_ASSIGN(Credentials c, read_credentials(r));
  return PhoneRequest{std::move(phone), std::move(c)};
}

Result<Json> telegram_send_code(const Args& args, const CommandContext&) {
  LV_ASSIGN(PhoneRequest req, read_request<PhoneRequest>(args, "TelegramPhoneRequest",
                                                         {"phone", "apiId", "apiHash"},
                                                         read_phone_request));
  // The phone number goes in the bridge's environment, out of the process list.
  return run({"send-code"}, req.credentials, {{kTelegramPhoneVar, req.phone}});
}

struct SignInRequest {
  std::string phone, code, phone_code_hash;
  Credentials credentials;
};

// All three texts are checked for NUL although they travel differently: the phone and code go in
// the environment, the code hash on the command line.
Result<SignInRequest> read_sign_in_request(const RecordView& r) {
  LV_ASSIGN(std::string phone, bridge_text(r, "phone"));
  LV_ASSIGN(std::string code, bridge_text(r, "code"));
  LV_ASSIGN(std::string hash, bridge_text(r, "phoneCodeHash"));
  LV_ASSIGN(Credentials c, read_credentials(r));
  return SignInRequest{std::move(phone), std::move(code), std::move(hash), std::move(c)};
}

Result<Json> telegram_sign_in(const Args& args, const CommandContext&) {
  LV_ASSIGN(SignInRequest req,
            read_request<SignInRequest>(args, "TelegramSignInRequest",
                                        {"phone", "code", "phoneCodeHash", "apiId", "apiHash"},
                                        read_sign_in_request));
  // The phone number and the login code go in the bridge's environment, out of the process list.
  return run({"sign-in", "--phone-code-hash", req.phone_code_hash}, req.credentials,
             {{kTelegramPhoneVar, req.phone}, {kTelegramLoginCodeVar, req.code}});
}

Result<Json> telegram_list_dialogs(const Args& args, const CommandContext&) {
  LV_ASSIGN(std::string api_id, bridge_arg(args, "apiId"));
  LV_ASSIGN(std::string api_hash, bridge_arg(args, "apiHash"));
  LV_ASSIGN(std::optional<std::uint32_t> limit, args.optional_u32("limit"));
  // The default of 50 stands in only for an absent limit; a given 0 is passed on as "0".
  return run({"list-dialogs", "--limit", std::to_string(limit.value_or(50))},
             {std::move(api_id), std::move(api_hash)});
}

struct JoinRequest {
  std::string target;
  Credentials credentials;
};

Result<JoinRequest> read_join_request(const RecordView& r) {
  LV_ASSIGN(std::string target, bridge_text(r, "target"));
  LV_ASSIGN(Credentials c, read_credentials(r));
  return JoinRequest{std::move(target), std::move(c)};
}

Result<Json> telegram_join_chat(const Args& args, const CommandContext&) {
  LV_ASSIGN(JoinRequest req, read_request<JoinRequest>(args, "TelegramJoinRequest",
                                                       {"target", "apiId", "apiHash"},
                                                       read_join_request));
  return run({"join", "--target", req.target}, req.credentials);
}

struct HistoryRequest {
  std::string chat_id;
  std::uint32_t limit;
  Credentials credentials;
};

// An absent limit becomes 40 here, so `HistoryRequest` holds a definite number from then on.
Result<HistoryRequest> read_history_request(const RecordView& r) {
  LV_ASSIGN(std::string chat_id, bridge_text(r, "chatId"));
  LV_ASSIGN(std::optional<std::uint32_t> limit, r.optional_u32("limit"));
  LV_ASSIGN(Credentials c, read_credentials(r));
  return HistoryRequest{std::move(chat_id), limit.value_or(40), std::move(c)};
}

Result<Json> telegram_fetch_history(const Args& args, const CommandContext&) {
  LV_ASSIGN(HistoryRequest req,
            read_request<HistoryRequest>(args, "TelegramHistoryRequest",
                                         {"chatId", "limit", "apiId", "apiHash"},
                                         read_history_request));
  return run({"history", "--chat-id", req.chat_id, "--limit", std::to_string(req.limit)},
             req.credentials);
}

// Builds the request that `telegram_start_monitor` takes, with the same credential checks as the
// one-shot commands.
Result<TelegramMonitorRequest> read_monitor_request(const RecordView& r) {
  TelegramMonitorRequest req;
  // Read without the NUL check because the session id never reaches the bridge: it stays in this
  // process and only labels the monitor's events.
  LV_ASSIGN(req.session_id, r.string("sessionId"));
  const Json* ids = r.find("chatIds");
  if (!ids) return fail("missing field `chatIds`");
  if (!ids->is_array()) return fail("invalid type: " + describe_json(*ids) + ", expected a sequence");
  // One bad id refuses the whole request, so a monitor never starts on part of the list. An empty
  // array passes and leaves `chat_ids` empty.
  for (const Json& id : *ids) {
    LV_ASSIGN(std::string text, json_as_string(id));
    LV_TRY(refuse_nul("chatIds", text));
    req.chat_ids.push_back(std::move(text));
  }
  LV_ASSIGN(Credentials c, read_credentials(r));
  req.api_id = std::move(c.api_id);
  req.api_hash = std::move(c.api_hash);
  return req;
}

// The request is checked before the old monitor is touched, so a malformed one leaves a running
// monitor alone.
Result<Json> start_monitor_command(const Args& args, const CommandContext& ctx) {
  LV_ASSIGN(TelegramMonitorRequest req,
            read_request<TelegramMonitorRequest>(args, "TelegramMonitorRequest",
                                                 {"sessionId", "chatIds", "apiId", "apiHash"},
                                                 read_monitor_request));
  if (!ctx.monitor) return fail("no monitor state");
  // The reader thread keeps its own share of `events`, since it goes on emitting after this
  // command has answered.
  return telegram_start_monitor(ctx.events, *ctx.monitor, req);
}

Result<Json> stop_monitor_command(const Args& args, const CommandContext& ctx) {
  // An absent number stays absent and ends whichever monitor runs. A given one ends only its
  // match: with monitor 3 running, a stop for 2 answers {"stopped": false}.
  LV_ASSIGN(const auto monitor, args.optional_u32("monitor"));
  if (!ctx.monitor) return fail("no monitor state");
  return telegram_stop_monitor(*ctx.monitor, monitor);
}

Result<Json> running_monitor_command(const Args&, const CommandContext& ctx) {
  if (!ctx.monitor) return fail("no monitor state");
  return telegram_running_monitor(*ctx.monitor);
}

}  // namespace

// A fresh state has an empty slot and last number 0, so the first monitor that starts gets number
// 1. Start, stop and the running query must be given the same state, or they would not see each
// other's monitor.
std::shared_ptr<TelegramMonitorState> make_telegram_monitor_state() {
  return std::make_shared<TelegramMonitorState>();
}

// These handlers can block for long: a bridge run has no time limit, and a monitor start or stop
// waits for the old process to be killed and reaped.
std::vector<CommandSpec> telegram_commands() {
  return {
      {"telegram_status", CommandKind::Async, telegram_status},
      {"telegram_send_code", CommandKind::Async, telegram_send_code},
      {"telegram_sign_in", CommandKind::Async, telegram_sign_in},
      {"telegram_list_dialogs", CommandKind::Async, telegram_list_dialogs},
      {"telegram_join_chat", CommandKind::Async, telegram_join_chat},
      {"telegram_fetch_history", CommandKind::Async, telegram_fetch_history},
      {"telegram_start_monitor", CommandKind::Async, start_monitor_command},
      {"telegram_stop_monitor", CommandKind::Async, stop_monitor_command},
      // Async: it waits for a start or stop under way, which may take a moment.
      {"telegram_running_monitor", CommandKind::Async, running_monitor_command},
  };
}

}  // namespace lumivane
