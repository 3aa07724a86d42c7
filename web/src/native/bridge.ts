// The page's only way to the native side. Every rejection the page sees is a plain string.
//
// Wire protocol with the desktop shell (native/shell):
//   page -> native: window.webkit.messageHandlers.lumivane.postMessage(JSON.stringify({cmd, args}))
//                   resolves with the JSON text of the result, or rejects with the failure text;
//   native -> page: window.__lumivaneDispatchBatch(events, dropped, batch): `events` is a list
//                   of [event, payload] in emission order, every event queued since the last call;
//                   `dropped` counts the events the shell's bounded queue let go, as
//                   {event, sessionId (the case they named, or null), count}; `batch` numbers the
//                   call, growing. Held by the shell until the page has listened. Live messages a
//                   page took in stay with the shell until a save holding their batch went through.

/** Lets go of a subscription; settles once the shell has let go (see `add` of the shell bridge). */
export type UnlistenFn = () => void | Promise<void>;
export type EventHandler<T = unknown> = (payload: T) => void;

/** Events of one name that the shell dropped before they reached the page, by the case they named. */
export interface DroppedEvents {
  sessionId: string | null;
  count: number;
}

/** Takes the events of one name of a batch in one call, with the drops the batch reports and the
 *  batch's number (null when the shell gave none). */
export type BatchHandler<T = unknown> = (payloads: T[], dropped: DroppedEvents[], batch: number | null) => void;

export interface NativeBridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
  listenBatch<T = unknown>(event: string, handler: BatchHandler<T>): Promise<UnlistenFn>;
}

interface WebKitHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { lumivane?: WebKitHandler } };
    __lumivaneDispatchBatch?: (events: unknown, dropped: unknown, batch?: unknown) => void;
  }
}

/** What a failure says: a command's failure text as it is, an error's message, else the value as text. */
export function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && "message" in error) return String((error as { message: unknown }).message);
  return String(error);
}

function nativeHandler(): WebKitHandler | undefined {
  return typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.lumivane;
}

/** True when the page runs inside the desktop shell. */
export function isDesktopShell(): boolean {
  return nativeHandler() !== undefined;
}

type Listener = ({ batch: false; handler: EventHandler } | { batch: true; handler: BatchHandler }) & {
  /** Let go by the page, not yet by the shell. */
  leaving?: boolean;
};

function droppedOf(value: unknown): Map<string, DroppedEvents[]> {
  const byEvent = new Map<string, DroppedEvents[]>();
  if (!Array.isArray(value)) return byEvent;
  for (const entry of value) {
    if (typeof entry !== "object" || entry === null) continue;
    const { event, sessionId, count } = entry as Record<string, unknown>;
    if (typeof event !== "string" || typeof count !== "number" || !(count > 0)) continue;
    const list = byEvent.get(event) ?? [];
    list.push({ sessionId: typeof sessionId === "string" ? sessionId : null, count });
    byEvent.set(event, list);
  }
  return byEvent;
}

/**
 * Hands a batch to the listeners. Runs of one event name go to a batch listener in one call, so
 * order across names is kept; a per-event listener gets each payload. The drops of a name go with
 * its first run (or alone, when the batch holds none of its events).
 */
function dispatchBatch(
  listeners: ReadonlyMap<string, ReadonlyMap<number, Listener>>,
  events: unknown,
  dropped: unknown,
  batch: unknown,
): void {
  const drops = droppedOf(dropped);
  const number = typeof batch === "number" && Number.isSafeInteger(batch) && batch > 0 ? batch : null;
  const deliver = (event: string, payloads: unknown[]) => {
    const told = drops.get(event) ?? [];
    drops.delete(event);
    // A listener on its way out takes only what no other would: the shell sent it before it let go.
    const all = [...(listeners.get(event)?.values() ?? [])];
    const staying = all.filter((listener) => !listener.leaving);
    for (const listener of staying.length > 0 ? staying : all) {
      try {
        if (listener.batch) listener.handler(payloads, told, number);
        else for (const payload of payloads) listener.handler(payload);
      } catch (error) {
        console.error("[Lumivane]", error);
      }
    }
  };
  const list = Array.isArray(events) ? events : [];
  let run: unknown[] = [];
  let runEvent: string | null = null;
  for (const entry of list) {
    if (!Array.isArray(entry) || typeof entry[0] !== "string") continue;
    if (entry[0] !== runEvent) {
      if (runEvent !== null) deliver(runEvent, run);
      runEvent = entry[0];
      run = [];
    }
    run.push(entry[1]);
  }
  if (runEvent !== null) deliver(runEvent, run);
  for (const event of [...drops.keys()]) deliver(event, []);
}

function createShellBridge(): NativeBridge {
  const listeners = new Map<string, Map<number, Listener>>();
  let nextId = 1;

  if (typeof window !== "undefined") {
    window.__lumivaneDispatchBatch = (events, dropped, batch) => dispatchBatch(listeners, events, dropped, batch);
  }

  async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const handler = nativeHandler();
    if (!handler) throw "Lumivane desktop shell unavailable";
    let reply: unknown;
    try {
      reply = await handler.postMessage(JSON.stringify({ cmd, args }));
    } catch (error) {
      throw failureText(error);
    }
    return (typeof reply === "string" ? JSON.parse(reply) : reply ?? null) as T;
  }

  async function add(event: string, listener: Listener): Promise<UnlistenFn> {
    const id = nextId++;
    let byId = listeners.get(event);
    if (!byId) listeners.set(event, (byId = new Map()));
    byId.set(id, listener);
    await invoke("plugin:event|listen", { event, handler: id });
    // Until the shell has let go it may still send events of the name, and counts them as the
    // page's once sent: the listener takes them meanwhile, so none falls between the two.
    return async () => {
      if (listener.leaving) return;
      listener.leaving = true;
      try {
        await invoke("plugin:event|unlisten", { event, eventId: id });
      } catch {
        // A shell that cannot let go has no page to send to either.
      } finally {
        listeners.get(event)?.delete(id);
      }
    };
  }

  const listen = <T>(event: string, handler: EventHandler<T>) => add(event, { batch: false, handler: handler as EventHandler });
  const listenBatch = <T>(event: string, handler: BatchHandler<T>) =>
    add(event, { batch: true, handler: handler as BatchHandler });

  return { invoke, listen, listenBatch };
}

let current: NativeBridge | null = null;

function bridge(): NativeBridge {
  return (current ??= createShellBridge());
}

/** Replaces the bridge (tests install a fake). */
export function setBridge(next: NativeBridge | null): void {
  current = next;
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return bridge().invoke<T>(cmd, args);
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  return bridge().listen<T>(event, handler);
}

/** Listens for the events of one name a batch at a time: one call per batch, not per event. */
export function listenBatch<T = unknown>(event: string, handler: BatchHandler<T>): Promise<UnlistenFn> {
  return bridge().listenBatch<T>(event, handler);
}

interface DialogFilter {
  name: string;
  extensions: string[];
}

/** The native save dialog: the chosen path, or null when cancelled. */
export function saveDialog(options: { defaultPath?: string; filters?: DialogFilter[] }): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { ...options });
}
