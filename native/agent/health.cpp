/*
 * Reports whether the gateway and NVIDIA's model API can be reached, as records with an online
 * flag and a message. Both checks send one GET whose status alone decides. A request without an
 * answer becomes message text, except in nvidia_health, which hands it on as an error.
 * hermes_health asks about the address from hermes_config, integration_status about the
 * configuration it is given, so the two may speak of different gateways. The requests run one
 * after another and block the caller until an answer or a timeout.
 */
#include "agent/health.h"

#include <chrono>

#include "agent/gateway_client.h"
#include "agent/http.h"
#include "agent/readiness.h"
#include "agent/runtime.h"
#include "build_settings.h"

namespace lumivane {
namespace {

using std::chrono::milliseconds;

// integration_status spends this after a gateway probe of up to 5 s, so its two requests take
// about 15 s at worst.
constexpr milliseconds kNvidiaStatusTimeout{10000};
constexpr milliseconds kNvidiaHealthTimeout{15000};

// GET <url>/health within 5 s, the bearer key only towards a gateway that is not local.
Result<HttpResponse> check_gateway(const std::string& url, const std::string& key) {
  HttpClient client;
  return client.send(gateway_health_request(url, key, kGatewayHealthTimeout));
}

// Both callers turn away an empty key first; here it would go out as a bearer header without a
// key.
Result<HttpResponse> check_nvidia(const IntegrationConfigPayload& config, milliseconds timeout) {
  std::string base = config.nvidiaNimEndpoint;
  // Trailing slashes are dropped so that exactly one stands before "models": ".../v1//" becomes
  // ".../v1/models". The build's own endpoint is used as it stands.
  if (base.empty()) {
    base = build_settings().nim_endpoint;
  } else {
    while (!base.empty() && base.back() == '/') base.pop_back();
  }
  HttpClient client;
  HttpRequest request;
  request.url = base + "/models";
  request.timeout = timeout;
  request.status_only = true;  // only the status counts: the model list is never read
  request.headers.emplace_back("Authorization", "Bearer " + config.nvidiaApiKey);
  return client.send(request);
}

// An answer outside 200 to 299 is not called reachable: a rejected key reads "NVIDIA HTTP 401
// Unauthorized".
std::string nvidia_status_message(long status) {
  return is_success_status(status) ? "NVIDIA NIM reachable" : "NVIDIA HTTP " + status_text(status);
}

constexpr const char* kNoNvidiaKey = "NVIDIA API key not configured";

// HermesHealth, keys in declared order. The address is shown, so without its password.
OrderedJson health_record(bool online, const std::string& url, OrderedJson version, std::string message) {
  OrderedJson out = OrderedJson::object();
  out["online"] = online;
  out["url"] = url_without_password(url);
  out["version"] = std::move(version);
  out["message"] = std::move(message);
  return out;
}

}  // namespace

OrderedJson hermes_health() {
  auto [url, key] = hermes_config();
  const bool local = is_local_gateway_url(url);
  auto response = check_gateway(url, key);
  // Starts as an offline record with a null version, so the failing branches below need to set
  // only the message.
  OrderedJson out = health_record(false, url, nullptr, "");
  if (!response) {
    out["message"] = (local ? "Local Hermes unreachable (" : "Hosted Hermes unreachable (") + response.error() + ")";
  } else if (is_success_status(response->status)) {
    out["online"] = true;
    // A label chosen by where the gateway runs, not a version it reported: the probe's body is not
    // read.
    out["version"] = local ? "Local Hermes" : "Cloudflare Hermes";
    out["message"] = local ? "Local Hermes gateway online" : "Hosted Hermes gateway online";
  } else {
    out["message"] = "Gateway returned " + status_text(response->status);
  }
  return out;
}

std::pair<bool, std::string> nvidia_reachable(const IntegrationConfigPayload& config) {
  // Without a key no request is sent, so this answer comes at once.
  if (config.nvidiaApiKey.empty()) return {false, kNoNvidiaKey};
  auto response = check_nvidia(config, kNvidiaStatusTimeout);
  if (!response) return {false, "NVIDIA offline \u2014 " + response.error()};
  return {is_success_status(response->status), nvidia_status_message(response->status)};
}

Result<OrderedJson> nvidia_health(const IntegrationConfigPayload& config) {
  OrderedJson out = OrderedJson::object();
  if (config.nvidiaApiKey.empty()) {
    out["online"] = false;
    out["message"] = kNoNvidiaKey;
    return out;
  }
  // Only a missing answer leaves as an error here. An HTTP 500 still gives a record, with online
  // false and the status in its message.
  LV_ASSIGN(HttpResponse response, check_nvidia(config, kNvidiaHealthTimeout));
  out["online"] = is_success_status(response.status);
  out["message"] = nvidia_status_message(response.status);
  return out;
}

OrderedJson integration_status(const IntegrationConfigPayload& config) {
  const std::string url = configured_gateway_url(config);
  const bool local = is_local_gateway_url(url);
  // The program is looked up only for a local gateway; for a hosted one this field carries a fixed
  // text.
  const std::string binary = local ? find_hermes_binary() : "Hosted on Cloudflare Workers";
  // A refused address is said as refused: no request is built from it.
  const GatewayAddress address = read_address(url);
  bool hermes_online = false;
  std::string hermes_message;
  // send would refuse the same address, but its error would then be shown as "Offline", as if the
  // gateway were down.
  if (address.fault != AddressFault::none) {
    hermes_message = "Refused \u2014 " + address_fault_text(address);
  } else if (auto response = check_gateway(url, gateway_api_key(config)); !response) {
    hermes_message = "Offline \u2014 " + response.error();
  } else if (is_success_status(response->status)) {
    // `response` comes from the condition above and is still in scope; an answer is certain here
    // because the missing one was handled first.
    hermes_online = true;
    hermes_message = local ? "Gateway online" : "Hosted Hermes online (Cloudflare)";
  } else {
    hermes_message = "Gateway returned " + status_text(response->status);
  }
  const bool key_configured = !config.nvidiaApiKey.empty();
  // Asked even when the gateway is offline, so both results are shown. nemotronViaHermes needs the
  // gateway online, a key and this check together: with the gateway down it is false although
  // NVIDIA answers.
  auto [nvidia_online, nvidia_message] = nvidia_reachable(config);
  // Listed pairs keep their order: the record's declared order.
  return OrderedJson{
      {"hermesOnline", hermes_online},
      {"hermesMessage", hermes_message},
      {"hermesGatewayUrl", url_without_password(url)},
      {"nvidiaKeyConfigured", key_configured},
      {"nemotronViaHermes", hermes_online && key_configured && nvidia_online},
      {"skillsScan", hermes_skill_installed("lumivane-scan")},
      {"skillsCorrelate", hermes_skill_installed("lumivane-correlate")},
      {"skillsBrief", hermes_skill_installed("lumivane-brief")},
      {"nvidiaOnline", nvidia_online},
      {"nvidiaMessage", nvidia_message},
      {"hermesModel", "nvidia/nemotron-3-ultra-550b-a55b"},
      {"hermesBinary", binary},
  };
}

Result<OrderedJson> ensure_hermes_gateway(const IntegrationConfigPayload& config) {
  // Must come before the probe below, which would otherwise report a gateway not yet started. A
  // failure here ends the call without a record.
  LV_ASSIGN(std::string url, ensure_local_gateway_ready(config));
  OrderedJson health = hermes_health();
  // hermes_health filled in the address from hermes_config; the one just made ready replaces it,
  // again without its user part. The online flag and message stay as probed, so the record can
  // still say offline.
  health["url"] = url_without_password(url);
  return health;
}

}  // namespace lumivane
