#include <string>
#include <vector>

#include "router.h"
#include "telegram/bridge_runner.h"
#include "telegram/monitor.h"
#include "telegram/monitor_state.h"

namespace lumivane {
namespace {

// Every request record is a JSON object or the array of its values in field order.
Result<RecordView> open_request(const Json& value, std::string_view name,
                                std::vector<std::string> fields) {
  return RecordView::open(value, name, std::move(fields), RecordView::Form::ObjectOrArray);
}

// The `request` argument: a record as an object or as the array of its values.
template <class T, class F>
Result<T> read_request(const Args& args, F read) {
  const Json* v = args.find("request");
  if (!v) return args.refuse("request", "missing field `request`");
  Result<T> r = read(*v);
  if (!r.ok()) return args.refuse("request", r.error());
  return r;
}

struct Credentials {
  std::string api_id;
  std::string api_hash;
};

Result<Credentials> read_credentials(const RecordView& r) {
  LV_ASSIGN(std::string id, r.string("apiId"));
  LV_ASSIGN(std::string hash, r.string("apiHash"));
  return Credentials{std::move(id), std::move(hash)};
}

Result<Json> run(std::vector<std::string> args, const Credentials& c) {
  return run_bridge(args, c.api_id, c.api_hash);
}

Json string_or_null(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? *it : Json(nullptr);
}

// Anything unexpected in the bridge's data reads as "not signed in" and nulls.
Json telegram_status_record(const Json& data) {
  Json status{{"authorized", false}, {"username", nullptr}, {"firstName", nullptr}, {"phone", nullptr}};
  if (!data.is_object()) return status;
  auto authorized = data.find("authorized");
  status["authorized"] = authorized != data.end() && authorized->is_boolean() && authorized->get<bool>();
  auto me = data.find("me");
  if (me != data.end() && me->is_object()) {
    for (const char* key : {"username", "firstName", "phone"}) status[key] = string_or_null(*me, key);
  }
  return status;
}

Result<Json> telegram_status(const Args& args, const CommandContext&) {
  LV_ASSIGN(std::string api_id, args.string("apiId"));
  LV_ASSIGN(std::string api_hash, args.string("apiHash"));
  if (api_id.empty() || api_hash.empty()) return telegram_status_record(Json(nullptr));
  LV_ASSIGN(Json data, run_bridge({"status"}, api_id, api_hash));
  return telegram_status_record(data);
}

Result<Json> telegram_send_code(const Args& args, const CommandContext&) {
  struct Phone {
    std::string phone;
    Credentials credentials;
  };
  LV_ASSIGN(Phone req, read_request<Phone>(args, [](const Json& v) -> Result<Phone> {
    LV_ASSIGN(RecordView r, open_request(v, "TelegramPhoneRequest", {"phone", "apiId", "apiHash"}));
    LV_ASSIGN(std::string phone, r.string("phone"));
    LV_ASSIGN(Credentials c, read_credentials(r));
    return Phone{std::move(phone), std::move(c)};
  }));
  return run({"send-code", "--phone", req.phone}, req.credentials);
}

Result<Json> telegram_sign_in(const Args& args, const CommandContext&) {
  struct SignIn {
    std::string phone, code, phone_code_hash;
    Credentials credentials;
  };
  LV_ASSIGN(SignIn req, read_request<SignIn>(args, [](const Json& v) -> Result<SignIn> {
    LV_ASSIGN(RecordView r, open_request(v, "TelegramSignInRequest",
                                         {"phone", "code", "phoneCodeHash", "apiId", "apiHash"}));
    LV_ASSIGN(std::string phone, r.string("phone"));
    LV_ASSIGN(std::string code, r.string("code"));
    LV_ASSIGN(std::string hash, r.string("phoneCodeHash"));
    LV_ASSIGN(Credentials c, read_credentials(r));
    return SignIn{std::move(phone), std::move(code), std::move(hash), std::move(c)};
  }));
  return run({"sign-in", "--phone", req.phone, "--code", req.code, "--phone-code-hash",
              req.phone_code_hash},
             req.credentials);
}

Result<Json> telegram_list_dialogs(const Args& args, const CommandContext&) {
  LV_ASSIGN(std::string api_id, args.string("apiId"));
  LV_ASSIGN(std::string api_hash, args.string("apiHash"));
  LV_ASSIGN(std::optional<std::uint32_t> limit, args.optional_u32("limit"));
  return run({"list-dialogs", "--limit", std::to_string(limit.value_or(50))},
             {std::move(api_id), std::move(api_hash)});
}

Result<Json> telegram_join_chat(const Args& args, const CommandContext&) {
  struct Join {
    std::string target;
    Credentials credentials;
  };
  LV_ASSIGN(Join req, read_request<Join>(args, [](const Json& v) -> Result<Join> {
    LV_ASSIGN(RecordView r, open_request(v, "TelegramJoinRequest", {"target", "apiId", "apiHash"}));
    LV_ASSIGN(std::string target, r.string("target"));
    LV_ASSIGN(Credentials c, read_credentials(r));
    return Join{std::move(target), std::move(c)};
  }));
  return run({"join", "--target", req.target}, req.credentials);
}

Result<Json> telegram_fetch_history(const Args& args, const CommandContext&) {
  struct History {
    std::string chat_id;
    std::uint32_t limit;
    Credentials credentials;
  };
  LV_ASSIGN(History req, read_request<History>(args, [](const Json& v) -> Result<History> {
    LV_ASSIGN(RecordView r, open_request(v, "TelegramHistoryRequest",
                                         {"chatId", "limit", "apiId", "apiHash"}));
    LV_ASSIGN(std::string chat_id, r.string("chatId"));
    LV_ASSIGN(std::optional<std::uint32_t> limit, r.optional_u32("limit"));
    LV_ASSIGN(Credentials c, read_credentials(r));
    return History{std::move(chat_id), limit.value_or(40), std::move(c)};
  }));
  return run({"history", "--chat-id", req.chat_id, "--limit", std::to_string(req.limit)},
             req.credentials);
}

Result<TelegramMonitorRequest> read_monitor_request(const Json& v) {
  LV_ASSIGN(RecordView r, open_request(v, "TelegramMonitorRequest",
                                       {"sessionId", "chatIds", "apiId", "apiHash"}));
  TelegramMonitorRequest req;
  LV_ASSIGN(req.session_id, r.string("sessionId"));
  const Json* ids = r.find("chatIds");
  if (!ids) return fail("missing field `chatIds`");
  if (!ids->is_array()) return fail("invalid type: " + describe_json(*ids) + ", expected a sequence");
  for (const Json& id : *ids) {
    LV_ASSIGN(std::string text, json_as_string(id));
    req.chat_ids.push_back(std::move(text));
  }
  LV_ASSIGN(Credentials c, read_credentials(r));
  req.api_id = std::move(c.api_id);
  req.api_hash = std::move(c.api_hash);
  return req;
}

Result<Json> start_monitor_command(const Args& args, const CommandContext& ctx) {
  LV_ASSIGN(TelegramMonitorRequest req,
            read_request<TelegramMonitorRequest>(args, read_monitor_request));
  if (!ctx.monitor) return fail("no monitor state");
  return telegram_start_monitor(ctx.events, *ctx.monitor, req);
}

Result<Json> stop_monitor_command(const Args&, const CommandContext& ctx) {
  if (!ctx.monitor) return fail("no monitor state");
  return telegram_stop_monitor(*ctx.monitor);
}

}  // namespace

std::shared_ptr<TelegramMonitorState> make_telegram_monitor_state() {
  return std::make_shared<TelegramMonitorState>();
}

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
  };
}

}  // namespace lumivane
