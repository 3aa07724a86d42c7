export { useAppStore, initialState } from "./appStore";
export { getActiveSession } from "./helpers";
export * from "./types";
export * from "./commands";
export * from "./caseLog";
export { caseExportFileName } from "./caseExport";
export { detectRiskSignals, riskSignalRules, streamEventToNode, type IncomingMessage } from "./telegramIngest";
export { liveMessageFromPayload } from "./liveMessage";
