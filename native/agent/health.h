#pragma once

#include <string>
#include <utility>

#include "agent/integration_config.h"
#include "util/json.h"
#include "util/ordered_json.h"
#include "util/result.h"

namespace lumivane {

// HermesHealth of the stored configuration's gateway.
OrderedJson hermes_health();
// IntegrationStatusPayload for the configuration the page holds.
OrderedJson integration_status(const IntegrationConfigPayload& config);
// (online, message) of NVIDIA's model API within 10 s.
std::pair<bool, std::string> nvidia_reachable(const IntegrationConfigPayload& config);
// NvidiaHealth within 15 s; fails only when the request gets no answer.
Result<OrderedJson> nvidia_health(const IntegrationConfigPayload& config);
// Makes a local gateway ready, then answers hermes_health with the ready address as `url`.
Result<OrderedJson> ensure_hermes_gateway(const IntegrationConfigPayload& config);

}  // namespace lumivane
