// The page client of the agent gateway's commands. Each resolves with the command's answer and
// rejects with its failure text.
import { call, type AgentScanRequest, type HermesSessionChatRequest, type HermesSessionChatResponse } from "../native/commands";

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

export function hermesSessionChat(request: HermesSessionChatRequest): Promise<HermesSessionChatResponse> {
  return call("hermes_session_chat", { request });
}
