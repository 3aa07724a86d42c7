import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../native/bridge";
import { authStore, connectWorkspace } from "../auth/store";
import { flushPendingSave, newInvestigationSession, resetPersistence, type InvestigationSession, type SessionMap } from "../session";
import { appWorkspace } from "./load";
import { FakeBridge } from "../native/fake";
import { startWorkspace, stopWorkspace, useAppStore } from "./Workspace";

const events = ["telegram-message", "telegram-monitor-stopped", "download-finished"];
let bridge: FakeBridge;
const pristine = useAppStore.getState();

beforeEach(() => {
  useAppStore.setState({ ...pristine, hydrateIntegrationConfig: vi.fn(async () => undefined) }, true);
  bridge = new FakeBridge();
  setBridge(bridge);
});

const store = () => useAppStore.getState();
const signedIn = (isAuthenticated: boolean) => authStore.setState({ isAuthenticated });

afterEach(() => {
  vi.useRealTimers();
  stopWorkspace();
  signedIn(false);
  setBridge(null);
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the workspace's native subscriptions", () => {
  it("keeps only the newest start's listeners when a stop and a start come before the first ones answer", async () => {
    signedIn(true);
    startWorkspace();
    stopWorkspace();
    startWorkspace();
    await settle();
    expect(events.map((event) => bridge.listenerCount(event))).toEqual([1, 1, 1]);

    stopWorkspace();
    expect(events.map((event) => bridge.listenerCount(event))).toEqual([0, 0, 0]);
  });

  // Before the cases are loaded a live message has no case to go to and a monitor's end no flag to
  // clear; the shell holds them meanwhile.
  it("listens for the monitor's events only while an analyst is signed in, the cases loaded", async () => {
    const ingest = vi.fn();
    const stopped = vi.fn();
    useAppStore.setState({ ingestStreamEvents: ingest, telegramMonitorStopped: stopped });
    startWorkspace();
    await settle();
    expect(events.map((event) => bridge.listenerCount(event))).toEqual([0, 0, 1]);

    signedIn(true);
    await settle();
    expect(events.map((event) => bridge.listenerCount(event))).toEqual([1, 1, 1]);
    bridge.emitBatch("telegram-message", [{ id: "m1", chatId: "c", sessionId: "s1" }], [{ sessionId: "s1", count: 2 }]);
    expect(ingest).toHaveBeenCalledWith([expect.objectContaining({ id: "m1", sessionId: "s1" })], [{ sessionId: "s1", count: 2 }]);
    bridge.emit("telegram-monitor-stopped", { sessionId: "s1", monitor: 3 });
    bridge.emit("telegram-monitor-stopped", { sessionId: "s2", error: "Telegram is not signed in", monitor: "4" });
    expect(stopped.mock.calls).toEqual([["s1", undefined, 3], ["s2", "Telegram is not signed in", null]]);

    signedIn(false);
    expect(events.map((event) => bridge.listenerCount(event))).toEqual([0, 0, 1]);
    // A sign-in and a sign-out before the listens answer leave nothing behind.
    signedIn(true);
    signedIn(false);
    await settle();
    expect(events.map((event) => bridge.listenerCount(event))).toEqual([0, 0, 1]);

    signedIn(true);
    await settle();
    stopWorkspace();
    expect(events.map((event) => bridge.listenerCount(event))).toEqual([0, 0, 0]);
  });

  // The shell keeps each batch of live messages the page took in until a save holding it went
  // through, and hands the rest to the next page if this one dies: the number a save carries must
  // be that of its own state, never a later batch that the state lacks.
  it("sends beside each save the newest live batch its own state holds", async () => {
    vi.useFakeTimers();
    resetPersistence();
    const harbour = newInvestigationSession("Harbour");
    useAppStore.setState({ sessions: { [harbour.id]: harbour }, activeSessionId: harbour.id });
    const answers: (() => void)[] = [];
    bridge.on("secure_vault_save", () => new Promise((resolve) => answers.push(() => resolve(null))));
    const sent = () =>
      bridge.callsOf("secure_vault_save").map((c) => {
        const { sessions } = JSON.parse(c.args.payload as string) as { sessions: SessionMap };
        return [c.args.liveBatch, sessions[harbour.id].monitorStreams.telegram?.map((e) => e.id)];
      });
    const message = (id: string, sessionId = harbour.id) => ({ id, chatId: "c", text: id, sessionId });
    signedIn(true);
    startWorkspace();
    await vi.advanceTimersByTimeAsync(0);

    bridge.emitBatch("telegram-message", [message("m1")]);
    await vi.advanceTimersByTimeAsync(300);
    expect(sent()).toEqual([[1, ["m1"]]]);
    // While that save runs, a batch with a message, then one for no case of this analyst's.
    bridge.emitBatch("telegram-message", [message("m2")]);
    bridge.emitBatch("telegram-message", [message("m3", "another analyst's case")]);
    await vi.advanceTimersByTimeAsync(2000);
    answers.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent()).toEqual([[1, ["m1"]], [2, ["m2", "m1"]]]);
    answers.shift()!();
    // The next state holds the third batch too (it changed nothing).
    useAppStore.getState().renameSession(harbour.id, "Harbour watch");
    await vi.advanceTimersByTimeAsync(300);
    expect(sent()[2]).toEqual([3, ["m2", "m1"]]);
    answers.shift()!();
    await vi.advanceTimersByTimeAsync(0);
  });
});

describe("sign-out during a live stream", () => {
  // The shell sends live messages in batches while the page listens, and holds them while it
  // does not. Batches come before the sign-out, just as it starts, while the host signs out, and
  // once it has: after the next sign-in every message is in the case, none lost or twice.
  it("stops taking live messages before the last save; the next sign-in gets the rest from the shell", async () => {
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    const theCase = newInvestigationSession("Harbour");
    let vault = JSON.stringify({ sessions: { [theCase.id]: theCase }, activeSessionId: theCase.id });
    let finishLogout: () => void = () => undefined;
    bridge
      .on("secure_auth_login", () => ({ user: { id: "u", name: "Ana", email: "ana@example.org", role: "analyst", createdAt: "2026-01-01" }, token: "t" }))
      .on("secure_auth_logout", () => new Promise<null>((resolve) => (finishLogout = () => resolve(null))))
      .on("secure_vault_load", () => vault)
      .on("secure_vault_save", (args) => {
        vault = args.payload as string;
        return null;
      });
    connectWorkspace(appWorkspace);
    startWorkspace();
    let sent = 0;
    const send = (count: number) => {
      const batch = Array.from({ length: count }, () => ({ id: `m${sent}`, chatId: "c", text: `message ${sent++}`, sessionId: theCase.id }));
      bridge.emitHeld("telegram-message", batch);
    };

    expect((await authStore.getState().login("ana@example.org", "passcode 1")).ok).toBe(true);
    await settle();
    send(5);
    const out = authStore.getState().logout();
    send(5);
    await settle();
    send(5); // the host is signing out
    finishLogout();
    await out;
    send(5);
    expect(store().sessions).toEqual({});

    expect((await authStore.getState().login("ana@example.org", "passcode 1")).ok).toBe(true);
    await settle();
    await store().flushSessions();
    const stream = (JSON.parse(vault).sessions[theCase.id] as InvestigationSession).monitorStreams.telegram;
    const held = stream.filter((e) => e.droppedCount === undefined).map((e) => e.id);
    const counted = stream.reduce((n, e) => n + (e.droppedCount ?? 0), 0);
    console.log(`sent ${sent}, the case holds ${held.length}, the drop line counts ${counted}`);
    expect(new Set(held).size).toBe(held.length);
    expect(held.length + counted).toBe(sent);
  });

  // The store refuses the last save (a full disk): the cases and the messages taken in stay in
  // memory, the shell holds what comes meanwhile, and the analyst is asked before anything goes.
  it("stops when the last save is refused; staying takes the held messages and saves them all once the store can", async () => {
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    resetPersistence();
    const theCase = newInvestigationSession("Harbour");
    let vault = JSON.stringify({ sessions: { [theCase.id]: theCase }, activeSessionId: theCase.id });
    let refusal: string | null = null;
    bridge
      .on("secure_auth_login", () => ({ user: { id: "u", name: "Ana", email: "ana@example.org", role: "analyst", createdAt: "2026-01-01" }, token: "t" }))
      .on("secure_auth_logout", () => null)
      .on("secure_vault_load", () => vault)
      .on("secure_vault_save", (args) => {
        if (refusal) throw refusal;
        vault = args.payload as string;
        return null;
      });
    connectWorkspace(appWorkspace);
    startWorkspace();
    const send = (...ids: string[]) => bridge.emitHeld("telegram-message", ids.map((id) => ({ id, chatId: "c", text: id, sessionId: theCase.id })));
    const inMemory = () => store().sessions[theCase.id]?.monitorStreams.telegram.map((e) => e.id) ?? [];

    expect((await authStore.getState().login("ana@example.org", "passcode 1")).ok).toBe(true);
    await settle();
    send("m1", "m2");
    refusal = "database or disk is full";
    await authStore.getState().logout();
    send("m3"); // held by the shell while the analyst chooses
    await settle();

    expect(bridge.callsOf("secure_auth_logout")).toHaveLength(0);
    expect(authStore.getState()).toMatchObject({ isAuthenticated: true, signOutRefused: "database or disk is full" });
    expect(inMemory().sort()).toEqual(["m1", "m2"]);

    authStore.getState().staySignedIn();
    await settle();
    expect(inMemory().sort()).toEqual(["m1", "m2", "m3"]);
    refusal = null;
    await store().flushSessions();
    const stored = (JSON.parse(vault).sessions[theCase.id] as InvestigationSession).monitorStreams.telegram.map((e) => e.id);
    expect(stored.sort()).toEqual(["m1", "m2", "m3"]);
  });
});

describe("a workspace that cannot be read at sign-in", () => {
  const harbour = { ...newInvestigationSession("Harbour"), updatedAt: "2026-01-01T00:00:00.000Z" };
  let locked: boolean;
  let vault: string;
  const stored = () => JSON.parse(vault) as { sessions: SessionMap; activeSessionId: string | null };

  beforeEach(async () => {
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    resetPersistence();
    locked = true;
    vault = JSON.stringify({ sessions: { [harbour.id]: harbour }, activeSessionId: harbour.id });
    bridge
      .on("secure_auth_login", () => ({ user: { id: "u", name: "Ana", email: "ana@example.org", role: "analyst", createdAt: "2026-01-01" }, token: "t" }))
      .on("secure_migrate_legacy", () => null)
      .on("secure_vault_load", () => {
        if (locked) throw "database is locked";
        return vault;
      })
      .on("secure_vault_save", (args) => {
        vault = args.payload as string;
        return null;
      });
    connectWorkspace(appWorkspace);
    startWorkspace();
    expect((await authStore.getState().login("ana@example.org", "passcode 1")).ok).toBe(true);
    await settle();
  });

  // The first save reads the stored cases again and keeps them; the rename, made before that read
  // came back, lacks them, and must not go out as it is when the window closes.
  it("keeps every stored case through a case created and renamed at once, then the closing flush", async () => {
    locked = false;
    const pier = store().createSession("Pier");
    store().renameSession(pier, "Pier watch");
    await flushPendingSave();
    const titles = Object.values(stored().sessions).map((c) => c.title).sort();
    expect(titles).toEqual(["Harbour", "Pier watch"]);
    expect(store().workspaceUnread).toBeNull();
  });

  // A live batch for a case not in memory must not be noted as taken: a save would then let the
  // shell forget it. The shell holds it until the stored cases are read (here by the first save).
  it("takes no live batch for a stored case until it is read, then holds every message", async () => {
    const sent = Array.from({ length: 5 }, (_, i) => ({ id: `m${i}`, chatId: "c", text: `message ${i}`, sessionId: harbour.id }));
    bridge.emitHeld("telegram-message", sent.slice(0, 3));
    await settle();
    locked = false;
    store().createSession("Pier");
    await settle();
    await settle();
    bridge.emitHeld("telegram-message", sent.slice(3));
    await flushPendingSave();
    const stream = stored().sessions[harbour.id].monitorStreams.telegram ?? [];
    expect(stream.map((e) => e.id).sort()).toEqual(sent.map((m) => m.id));
    expect(Object.values(stored().sessions).map((c) => c.title).sort()).toEqual(["Harbour", "Pier"]);
  });
});
