#include "router.h"
#include "telegram/monitor_state.h"

namespace lumivane {

std::shared_ptr<TelegramMonitorState> make_telegram_monitor_state() {
  return std::make_shared<TelegramMonitorState>();
}

// Filled in with the Telegram bridge.
std::vector<CommandSpec> telegram_commands() { return {}; }

}  // namespace lumivane
