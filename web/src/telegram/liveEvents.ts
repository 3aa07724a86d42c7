// The page's subscriptions to the live monitor, made once at page start: each message goes to the
// ingest, and the monitor's end clears the running flag of the case that started it.
import type { UnlistenFn } from "../native/bridge";
import { useAppStore } from "../store";
import { listenTelegramMessages, listenTelegramMonitorStopped } from "./client";
import { liveMessageFromPayload } from "./liveMessage";

export async function listenTelegramEvents(): Promise<UnlistenFn> {
  const stopMessages = await listenTelegramMessages((payload) => {
    const message = liveMessageFromPayload(payload);
    if (message) useAppStore.getState().ingestStreamEvent(message);
  });
  let stopEnds: UnlistenFn;
  try {
    stopEnds = await listenTelegramMonitorStopped((sessionId) => useAppStore.getState().telegramMonitorStopped(sessionId));
  } catch (error) {
    stopMessages();
    throw error;
  }
  return () => {
    stopMessages();
    stopEnds();
  };
}
