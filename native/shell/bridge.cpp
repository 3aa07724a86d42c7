#include "shell/bridge.h"

#include "shell/held_live.h"
#include "shell/policy.h"
#include "util/text.h"

namespace lumivane {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

Result<std::uint32_t> read_u32(const Args& args, std::string_view key) {
  const Json* v = args.find(key);
  if (!v) return args.missing(key);
  auto r = json_as_u32(*v);
  if (!r) return args.refuse(key, r.error());
  return r;
}

Result<std::vector<DialogFilter>> read_filters(const Args& args) {
  const Json* v = args.find("filters");
  std::vector<DialogFilter> filters;
  if (!v || v->is_null()) return filters;
  if (!v->is_array()) return args.refuse("filters", "invalid type: " + describe_json(*v) + ", expected a sequence");
  for (const Json& item : *v) {
    auto record = RecordView::open(item, "DialogFilter", {"name", "extensions"});
    if (!record) return args.refuse("filters", record.error());
    auto name = record->string("name");
    if (!name) return args.refuse("filters", name.error());
    const Json* exts = record->find("extensions");
    if (!exts || !exts->is_array()) return args.refuse("filters", "`extensions` must be a list of texts");
    DialogFilter filter{*name, {}};
    for (const Json& e : *exts) {
      if (!e.is_string()) return args.refuse("filters", "`extensions` must be a list of texts");
      filter.extensions.push_back(e.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// `plugin:event|listen` and the rest: false when no registered plugin has this command.
bool handle_plugin_command(PageCallTarget& target, const std::string& plugin, const std::string& command,
                           const Json& json_args, Answer& answer) {
  Args args(command, json_args);
  auto& plugins = target.plugins;
  if (plugin == "event" && plugins.events && (command == "listen" || command == "unlisten")) {
    auto event = args.string("event");
    if (!event) return answer(std::move(event).take_error()), true;
    auto id = read_u32(args, command == "listen" ? "handler" : "eventId");
    if (!id) return answer(std::move(id).take_error()), true;
    if (command == "listen") {
      plugins.events->listen(*event, *id);
      // A signed-in page's first listen: what earlier runs held goes in front of what came since.
      if (plugins.events->keeps(*event)) restore_held_live(*plugins.events);
      answer(OrderedJson(*id));
    } else {
      plugins.events->unlisten(*event, *id);
      answer(OrderedJson(nullptr));
    }
    return true;
  }
  if (plugin == "dialog" && command == "save" && plugins.save_dialog) {
    auto default_path = args.optional_string("defaultPath");
    if (!default_path) return answer(std::move(default_path).take_error()), true;
    auto filters = read_filters(args);
    if (!filters) return answer(std::move(filters).take_error()), true;
    plugins.save_dialog(SaveDialogOptions{*default_path, *filters}, std::move(answer));
    return true;
  }
  if (plugin == "opener" && command == "open_url" && plugins.open_url) {
    auto url = args.string("url");
    if (!url) return answer(std::move(url).take_error()), true;
    if (!opener_allows(*url)) return answer(fail("Not allowed to open url " + *url)), true;
    Status opened = plugins.open_url(*url);
    answer(opened.ok() ? Result<OrderedJson>(OrderedJson(nullptr)) : Result<OrderedJson>(std::move(opened).take_error()));
    return true;
  }
  return false;
}

// The page sends beside each save the highest live batch taken into the state it saves (the store
// itself ignores the key). Once the store took that save, the shell need keep those batches no
// longer for a page that dies unsaved. Anything but a whole number keeps everything kept.
void note_saved_batches(PageEvents* events, const Json& args, Answer& answer) {
  if (!events || !args.is_object()) return;
  auto it = args.find("liveBatch");
  if (it == args.end() || !is_non_negative_integer(*it)) return;
  answer = [events, batch = it->get<std::uint64_t>(), answer = std::move(answer)](Result<OrderedJson> result) mutable {
    if (result.ok()) {
      events->saved(batch);
      forget_restored_live_once_saved(*events);
    }
    answer(std::move(result));
  };
}

}  // namespace

void handle_page_message(PageCallTarget& target, std::string_view message, Answer reply) {
  // A failure reaches the page only as valid UTF-8 text: WebKit turns any other text into no
  // error at all, and the page would see a success.
  Answer answer = [reply = std::move(reply)](Result<OrderedJson> result) mutable {
    if (!result.ok()) {
      Error error = std::move(result).take_error();
      make_valid_utf8(error.message);
      result = std::move(error);
    }
    reply(std::move(result));
  };
  auto parsed = parse_json_strict(message);
  if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
    answer(fail("invalid message from the page: expected {\"cmd\": text, \"args\": object}"));
    return;
  }
  std::string name = (*parsed)["cmd"].get<std::string>();
  Json args = Json::object();
  if (auto it = parsed->find("args"); it != parsed->end() && !it->is_null()) args = std::move(*it);

  if (name.starts_with(kPluginPrefix)) {
    auto bar = name.find('|');
    if (bar != std::string::npos) {
      std::string plugin = name.substr(kPluginPrefix.size(), bar - kPluginPrefix.size());
      std::string command = name.substr(bar + 1);
      if (handle_plugin_command(target, plugin, command, args, answer)) return;
    }
  }
  // A save is answered on a thread of its own; the events it releases are let go under their lock.
  // It carries the page that sent it, as the shell knows it (never as the page says): the store
  // applies no save of a page that is gone over one of the page that replaced it.
  if (name == "secure_vault_save") {
    note_saved_batches(target.plugins.events, args, answer);
    if (target.plugins.events && args.is_object()) args["pageGeneration"] = target.plugins.events->page_generation();
  }
  // The page signs out whatever the store answers, and forgets what it did not save.
  if (name == "secure_auth_logout" && target.plugins.events) target.plugins.events->signed_out();
  CommandCall call{name, std::move(args), target.context, std::move(answer)};
  if (!target.command_handler || !target.command_handler(call)) call.answer(fail(command_not_found_text(name)));
}

}  // namespace lumivane
