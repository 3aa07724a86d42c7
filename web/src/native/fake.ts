import { failureText, type BatchHandler, type DroppedEvents, type EventHandler, type NativeBridge, type UnlistenFn } from "./bridge";
import type { CommandName } from "./commands";

/** The shell's own calls, beside the program's command table. */
type ShellCommandName = "plugin:dialog|save" | "plugin:event|listen" | "plugin:event|unlisten";

/** Only a command the program has can be faked: a test cannot script a name the page could never call. */
type FakeableCommand = CommandName | ShellCommandName;

type FakeHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

/** An in-memory bridge for page tests: scripted commands, recorded calls, emitted events.
 *  A handler that throws (or rejects) makes the call reject with the plain string. */
export class FakeBridge implements NativeBridge {
  readonly calls: FakeCall[] = [];
  private readonly handlers = new Map<string, FakeHandler>();
  private readonly listeners = new Map<string, Set<EventHandler>>();
  private readonly batchListeners = new Map<string, Set<BatchHandler>>();
  /** The number of the last batch emitted; batches are numbered as the shell numbers them. */
  lastBatch = 0;

  on(cmd: FakeableCommand, handler: FakeHandler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  callsOf(cmd: string): FakeCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ cmd, args });
    const handler = this.handlers.get(cmd);
    if (!handler) throw `command ${cmd} not found`;
    try {
      return (await handler(args)) as T;
    } catch (error) {
      throw failureText(error);
    }
  }

  // Each listen is a subscription of its own, as in the shell: a handler listened to twice hears
  // every event twice, and letting one go leaves the other.
  async listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    const entry: EventHandler = (payload) => (handler as EventHandler)(payload);
    set.add(entry);
    this.deliverHeld(event);
    return () => {
      set!.delete(entry);
    };
  }

  async listenBatch<T>(event: string, handler: BatchHandler<T>): Promise<UnlistenFn> {
    let set = this.batchListeners.get(event);
    if (!set) this.batchListeners.set(event, (set = new Set()));
    const entry: BatchHandler = (payloads, dropped, batch) => (handler as BatchHandler)(payloads, dropped, batch);
    set.add(entry);
    this.deliverHeld(event);
    return () => {
      set!.delete(entry);
    };
  }

  /** Events of a name emitted by `emitHeld` while nothing listened to it. */
  private readonly held = new Map<string, unknown[]>();

  /**
   * Several events of one name as the shell sends them: in one batch when the page listens to the
   * name, else held until it does, and then delivered together just after the listen.
   */
  emitHeld(event: string, payloads: unknown[]): void {
    if (this.listenerCount(event) > 0) this.emitBatch(event, payloads);
    else this.held.set(event, [...(this.held.get(event) ?? []), ...payloads]);
  }

  private deliverHeld(event: string): void {
    queueMicrotask(() => {
      const payloads = this.held.get(event);
      if (!payloads || this.listenerCount(event) === 0) return;
      this.held.delete(event);
      this.emitBatch(event, payloads);
    });
  }

  /** One event, as a batch of one. */
  emit(event: string, payload: unknown): void {
    this.emitBatch(event, [payload]);
  }

  /** Several events of one name in one batch, as the shell delivers a burst. */
  emitBatch(event: string, payloads: unknown[], dropped: DroppedEvents[] = []): void {
    const batch = ++this.lastBatch;
    for (const handler of [...(this.batchListeners.get(event) ?? [])]) handler(payloads, dropped, batch);
    for (const handler of [...(this.listeners.get(event) ?? [])]) for (const payload of payloads) handler(payload);
  }

  listenerCount(event: string): number {
    return (this.listeners.get(event)?.size ?? 0) + (this.batchListeners.get(event)?.size ?? 0);
  }
}
