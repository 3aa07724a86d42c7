// The page client of the integration commands: the configuration's save and load, the gateway's
// start, and the status and health the native side reports. Each resolves with the command's
// answer and rejects with its failure text.
import { call, type HermesHealth, type IntegrationConfigPayload, type IntegrationStatusPayload } from "../native/commands";

export function fetchHermesHealth(): Promise<HermesHealth> {
  return call("hermes_health");
}

export function fetchIntegrationStatus(config: IntegrationConfigPayload): Promise<IntegrationStatusPayload> {
  return call("integration_status", { config });
}

export async function persistIntegrationConfig(config: IntegrationConfigPayload): Promise<void> {
  await call("save_integration_config", { config });
}

export function loadIntegrationConfig(): Promise<IntegrationConfigPayload | null> {
  return call("load_integration_config");
}

export function ensureHermesGateway(config: IntegrationConfigPayload): Promise<HermesHealth> {
  return call("ensure_hermes_gateway", { config });
}
