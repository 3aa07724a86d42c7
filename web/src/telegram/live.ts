import { listen, type UnlistenFn } from "../native/bridge";

/** Subscribes to the live monitor's messages from any source; an event without a payload is ignored. */
export function listenTelegramMessages(handler: (payload: unknown) => void): Promise<UnlistenFn> {
  return listen<unknown>("telegram-message", (payload) => {
    if (payload === undefined || payload === null) return;
    handler(payload);
  });
}
