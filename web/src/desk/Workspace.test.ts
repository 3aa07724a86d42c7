import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../native/bridge";
import { authStore } from "../auth/store";
import { FakeBridge } from "../native/fake";
import { newInvestigationSession, resetPersistence, type SessionMap } from "../session";
import { startWorkspace, stopWorkspace, useAppStore } from "./Workspace";

const events = ["telegram-message", "telegram-monitor-stopped", "download-finished"];
let bridge: FakeBridge;
const pristine = useAppStore.getState();

beforeEach(() => {
  useAppStore.setState({ ...pristine, hydrateIntegrationConfig: vi.fn(async () => undefined) }, true);
  bridge = new FakeBridge();
  setBridge(bridge);
});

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
    bridge.emit("telegram-monitor-stopped", { sessionId: "s1" });
    expect(stopped).toHaveBeenCalledWith("s1");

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
