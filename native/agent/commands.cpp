#include "router.h"

namespace lumivane {

// Filled in with the agent gateway integration.
std::vector<CommandSpec> agent_commands() { return {}; }

}  // namespace lumivane
