import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../native/bridge";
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

afterEach(() => {
  stopWorkspace();
  setBridge(null);
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the workspace's native subscriptions", () => {
  it("keeps only the newest start's listeners when a stop and a start come before the first ones answer", async () => {
    startWorkspace();
    stopWorkspace();
    startWorkspace();
    await settle();
    expect(events.map((event) => bridge.listenerCount(event))).toEqual([1, 1, 1]);

    stopWorkspace();
    expect(events.map((event) => bridge.listenerCount(event))).toEqual([0, 0, 0]);
  });
});
