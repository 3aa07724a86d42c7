/*
 * Builds the table that ties command names to the agent functions behind them. A handler reads its
 * arguments by name, returns at once with the reader's error if one is missing or malformed, and
 * otherwise passes the agent function's result straight on. The handlers capture nothing, so they
 * share no state through this table; what lasts between commands, such as the saved config, is
 * kept by the functions they call.
 */
#include "agent/chat.h"
#include "agent/health.h"
#include "agent/integration_config.h"
#include "agent/runtime.h"
#include "router.h"

namespace lumivane {
namespace {

// Shared by the commands that take a config, so they agree on the argument's name and on how it is
// checked.
Result<IntegrationConfigPayload> config_arg(const Args& args) {
  return args.record<IntegrationConfigPayload>("config", read_integration_config);
}

// Gives every entry below the same Async kind; many of these handlers wait for the gateway before
// they can answer.
CommandSpec async(std::string name, CommandHandler handler) {
  return {std::move(name), CommandKind::Async, std::move(handler)};
}

}  // namespace

std::vector<CommandSpec> agent_commands() {
  return {
      async("load_integration_config",
            [](const Args&, const CommandContext&) -> Result<OrderedJson> {
              auto config = read_lumivane_config();
              // No config is answered with null, not with an error, and no default is put in its
              // place, unlike an agent request, which falls back to the hosted one.
              return config ? integration_config_json(*config) : OrderedJson(nullptr);
            }),
      async("save_integration_config",
            [](const Args& args, const CommandContext&) -> Result<OrderedJson> {
              LV_ASSIGN(IntegrationConfigPayload config, config_arg(args));
              // Reached only once the whole record has been read, so a malformed config never gets
              // as far as the save.
              LV_TRY(save_integration_config(config));
              return Json(nullptr);
            }),
      async("setup_integrations_status",
            [](const Args&, const CommandContext&) -> Result<OrderedJson> { return OrderedJson(setup_integrations_status()); }),
      async("hermes_scan",
            [](const Args& args, const CommandContext&) -> Result<OrderedJson> {
              // The request carries no config: the scan reads the saved one itself when it opens
              // its gateway run.
              LV_ASSIGN(AgentScanRequest request, args.record<AgentScanRequest>("request", read_agent_scan_request));
              return hermes_scan(request);
            }),
      async("hermes_correlate",
            [](const Args& args, const CommandContext&) -> Result<OrderedJson> {
              // Read first, so when both arguments are missing the error is about the node.
              LV_ASSIGN(std::string node, args.string("selectedNodeId"));
              LV_ASSIGN(std::string language, args.string("language"));
              return hermes_correlate(node, language);
            }),
      async("hermes_session_chat",
            [](const Args& args, const CommandContext&) -> Result<OrderedJson> {
              LV_ASSIGN(HermesSessionChatRequest request,
                        args.record<HermesSessionChatRequest>("request", read_session_chat_request));
              return hermes_session_chat(request);
            }),
      async("apply_canvas_actions",
            [](const Args& args, const CommandContext&) -> Result<OrderedJson> {
              if (!args.find("actions")) return args.missing("actions");
              return Json(nullptr);
            }),
      async("hermes_health", [](const Args&, const CommandContext&) -> Result<OrderedJson> { return hermes_health(); }),
      async("integration_status",
            [](const Args& args, const CommandContext&) -> Result<OrderedJson> {
              // The config checked is the one in the arguments, not the saved one, so settings can
              // be tried out before they are saved.
              LV_ASSIGN(IntegrationConfigPayload config, config_arg(args));
              return integration_status(config);
            }),
      async("nvidia_health",
            [](const Args& args, const CommandContext&) -> Result<OrderedJson> {
              LV_ASSIGN(IntegrationConfigPayload config, config_arg(args));
              return nvidia_health(config);
            }),
      async("ensure_hermes_gateway",
            [](const Args& args, const CommandContext&) -> Result<OrderedJson> {
              // As with the checks above, the caller's config decides which gateway is brought up,
              // and nothing is saved by this handler.
              LV_ASSIGN(IntegrationConfigPayload config, config_arg(args));
              return ensure_hermes_gateway(config);
            }),
  };
}

}  // namespace lumivane
