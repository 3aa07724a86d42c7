#include "router.h"

namespace lumivane {

// Filled in with the secure store.
std::vector<CommandSpec> secure_store_commands() { return {}; }

}  // namespace lumivane
