// The page client of the agent gateway's commands. Each resolves with the command's answer and
// rejects with its failure text.
import {
  call,
  type AgentScanRequest,
  type HermesHealth,
  type HermesSessionChatRequest,
  type HermesSessionChatResponse,
  type IntegrationConfigPayload,
  type IntegrationStatusPayload,
} from "../native/commands";

export function fetchHermesHealth(): Promise<HermesHealth> {
  return call("hermes_health");
}

/** The scan target's context is left out when blank. */
export function hermesScan(request: AgentScanRequest): Promise<unknown> {
  const { handle, context, language } = request;
  return call("hermes_scan", {
    request: context && context.trim() !== "" ? { handle, context, language } : { handle, language },
  });
}

export function hermesCorrelate(selectedNodeId: string, language: string): Promise<unknown> {
  return call("hermes_correlate", { selectedNodeId, language });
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

export function hermesSessionChat(request: HermesSessionChatRequest): Promise<HermesSessionChatResponse> {
  return call("hermes_session_chat", { request });
}
