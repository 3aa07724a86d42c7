import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../native/bridge";
import { authStore } from "../auth/store";
import { FakeBridge } from "../native/fake";
import { useAppStore } from "../store";
import { startWorkspace, stopWorkspace } from "./Workspace";

const events = ["telegram-message", "telegram-monitor-stopped", "download-finished"];
let bridge: FakeBridge;

beforeEach(() => {
  useAppStore.setState({ hydrateIntegrationConfig: vi.fn(async () => undefined) });
  bridge = new FakeBridge();
  setBridge(bridge);
});

const signedIn = (isAuthenticated: boolean) => authStore.setState({ isAuthenticated });

afterEach(() => {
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
    bridge.emit("telegram-monitor-stopped", { sessionId: "s2", error: "Telegram is not signed in" });
    expect(stopped.mock.calls).toEqual([["s1", undefined], ["s2", "Telegram is not signed in"]]);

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
});
