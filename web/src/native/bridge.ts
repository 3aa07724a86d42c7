// The page's only way to the native side. Every rejection the page sees is a plain string.
//
// Wire protocol with the desktop shell (native/shell):
//   page -> native: window.webkit.messageHandlers.lumivane.postMessage(JSON.stringify({cmd, args}))
//                   resolves with the JSON text of the result, or rejects with the failure text;
//   native -> page: window.__lumivaneDispatch(event, payload) for each event, in emission order,
//                   held by the shell until the page has listened.

export type UnlistenFn = () => void;
export type EventHandler<T = unknown> = (payload: T) => void;

export interface NativeBridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
}

interface WebKitHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { lumivane?: WebKitHandler } };
    __lumivaneDispatch?: (event: string, payload: unknown) => void;
  }
}

function messageOf(error: unknown): string {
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

function createShellBridge(): NativeBridge {
  const handlers = new Map<string, Map<number, EventHandler>>();
  let nextId = 1;

  if (typeof window !== "undefined") {
    window.__lumivaneDispatch = (event, payload) => {
      for (const handler of [...(handlers.get(event)?.values() ?? [])]) {
        try {
          handler(payload);
        } catch (error) {
          console.error("[Lumivane]", error);
        }
      }
    };
  }

  async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const handler = nativeHandler();
    if (!handler) throw "Lumivane desktop shell unavailable";
    let reply: unknown;
    try {
      reply = await handler.postMessage(JSON.stringify({ cmd, args }));
    } catch (error) {
      throw messageOf(error);
    }
    return (typeof reply === "string" ? JSON.parse(reply) : reply ?? null) as T;
  }

  async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
    const id = nextId++;
    let byId = handlers.get(event);
    if (!byId) handlers.set(event, (byId = new Map()));
    byId.set(id, handler as EventHandler);
    await invoke("plugin:event|listen", { event, handler: id });
    return () => {
      handlers.get(event)?.delete(id);
      void invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => undefined);
    };
  }

  return { invoke, listen };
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

export interface DialogFilter {
  name: string;
  extensions: string[];
}

/** The native save dialog: the chosen path, or null when cancelled. */
export function saveDialog(options: { defaultPath?: string; filters?: DialogFilter[] }): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { ...options });
}

/** Opens an http, https, mailto or tel address with the system's default handler. */
export function openUrl(url: string): Promise<void> {
  return invoke<void>("plugin:opener|open_url", { url });
}
