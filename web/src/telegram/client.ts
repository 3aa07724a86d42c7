// The page client of the Telegram bridge's commands. Each function takes the store's integration
// configuration first and sends its Telegram credentials; it rejects with the command's failure text.
import { subscribe, call, type IntegrationConfigPayload, type TelegramDialog, type TelegramJoinedChat, type TelegramStatus } from "../native/commands";
import type { UnlistenFn } from "../native/bridge";
import { isRecord, numberOf, textOrNumberOf } from "../native/untrusted";

const credentials = (config: IntegrationConfigPayload) => ({
  apiId: config.telegramApiId,
  apiHash: config.telegramApiHash,
});

const listOf = (value: unknown, key: string): unknown[] => {
  const list = value && typeof value === "object" ? (value as Record<string, unknown>)[key] : undefined;
  return Array.isArray(list) ? list : [];
};

export function fetchTelegramStatus(config: IntegrationConfigPayload): Promise<TelegramStatus> {
  const { apiId, apiHash } = credentials(config);
  if (apiId === "" || apiHash === "") {
    return Promise.resolve({ authorized: false, username: null, firstName: null, phone: null });
  }
  return call("telegram_status", { apiId, apiHash });
}

export function telegramSendCode(config: IntegrationConfigPayload, phone: string): Promise<unknown> {
  return call("telegram_send_code", { request: { phone, ...credentials(config) } });
}

export function telegramSignIn(
  config: IntegrationConfigPayload,
  phone: string,
  code: string,
  phoneCodeHash: string,
): Promise<unknown> {
  return call("telegram_sign_in", { request: { phone, code, phoneCodeHash, ...credentials(config) } });
}

export async function telegramListDialogs(
  config: IntegrationConfigPayload,
  limit = 50,
): Promise<{ dialogs: TelegramDialog[] }> {
  const data = await call("telegram_list_dialogs", { ...credentials(config), limit });
  return { dialogs: listOf(data, "dialogs") as TelegramDialog[] };
}

export async function telegramJoinChat(config: IntegrationConfigPayload, target: string): Promise<TelegramJoinedChat> {
  return (await call("telegram_join_chat", { request: { target, ...credentials(config) } })) as TelegramJoinedChat;
}

export async function telegramFetchHistory(
  config: IntegrationConfigPayload,
  chatId: string,
  limit = 40,
): Promise<{ messages: unknown[] }> {
  const data = await call("telegram_fetch_history", { request: { chatId, limit, ...credentials(config) } });
  return { messages: listOf(data, "messages") };
}

const monitorNumberOf = (value: unknown): number | null => {
  const n = numberOf(value);
  return n !== undefined && Number.isSafeInteger(n) && n > 0 ? n : null;
};

/** Starts the live monitor of a case; resolves with the new monitor's number (null if the answer names none). */
export async function telegramStartMonitor(
  config: IntegrationConfigPayload,
  sessionId: string,
  chatIds: string[],
): Promise<number | null> {
  const answer = await call("telegram_start_monitor", { request: { sessionId, chatIds, ...credentials(config) } });
  return isRecord(answer) ? monitorNumberOf(answer.monitor) : null;
}

/**
 * Stops the live monitor of this number, and only it: a monitor a newer start has replaced is not
 * there to stop, and the newer one runs on. Null (a monitor whose start named no number) stops
 * whatever runs.
 */
export async function telegramStopMonitor(monitor: number | null): Promise<void> {
  await call("telegram_stop_monitor", monitor === null ? {} : { monitor });
}

/** The monitor that runs, whichever page started it: its case and number, or null when none runs. */
export async function telegramRunningMonitor(): Promise<{ sessionId: string; monitor: number } | null> {
  const answer = await call("telegram_running_monitor");
  if (!isRecord(answer)) return null;
  const sessionId = textOrNumberOf(answer.sessionId);
  const monitor = monitorNumberOf(answer.monitor);
  return sessionId && monitor !== null ? { sessionId, monitor } : null;
}

/**
 * Subscribes to the end of the live monitor; the handler gets the id of the case that started it,
 * the monitor's number (null when absent) and, when the monitor ended on a failure, its reason.
 */
export function listenTelegramMonitorStopped(
  handler: (sessionId: unknown, error: unknown, monitor: number | null) => void,
): Promise<UnlistenFn> {
  return subscribe("telegram-monitor-stopped", (payload) => {
    if (isRecord(payload)) handler(payload.sessionId, payload.error, monitorNumberOf(payload.monitor));
  });
}
