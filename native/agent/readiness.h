#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "agent/integration_config.h"
#include "util/result.h"

namespace lumivane {

inline constexpr int kLocalGatewayPort = 8642;

// GET /health within 2 s, no key: true on 2xx.
bool gateway_health_sync(const std::string& url);
// POST /api/sessions with the key within 4 s: true on 2xx or 409.
bool gateway_auth_probe(const std::string& url, const std::string& key);

// The gateway address to use. For a local gateway it first syncs the runtime files, probes the
// gateway and, when it is down or refuses the key, restarts it through its start script and polls
// until it answers. Two runs never overlap: a run that waited for another of the same
// configuration takes that run's result.
Result<std::string> ensure_local_gateway_ready(const IntegrationConfigPayload& config);

// Ends (signal 9) the analyst's own stale gateway: the processes of this user that listen on
// 127.0.0.1 or ::1 at the gateway's port or run the agent's gateway; never this process.
void free_gateway_port();

// Test seams: the port-freeing step and the pauses between probes.
struct ReadinessHooks {
  std::function<void()> free_port;
  std::function<void(std::chrono::milliseconds)> pause;
};
ReadinessHooks default_readiness_hooks();
void set_readiness_hooks(ReadinessHooks hooks);

}  // namespace lumivane
