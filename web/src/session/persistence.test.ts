import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../native/bridge";
import { FakeBridge } from "../native/fake";
import {
  loadWorkspace,
  loadSettings,
  migrateLegacyStorage,
  newInvestigationSession,
  resetPersistence,
  saveSessionsNow,
  saveSettings,
  scheduleSessionSave,
  setPersistenceHooks,
  StorageKeys,
  type SessionMap,
} from ".";

let bridge: FakeBridge;

function mapOf(...titles: string[]): SessionMap {
  const map: SessionMap = {};
  for (const title of titles) {
    const session = newInvestigationSession(title);
    map[session.id] = session;
  }
  return map;
}

const savedPayloads = () =>
  bridge.callsOf("secure_vault_save").map((c) => JSON.parse(c.args.payload as string) as { sessions: SessionMap; activeSessionId: string | null });

beforeEach(() => {
  localStorage.clear();
  resetPersistence();
  setPersistenceHooks({ currentActiveId: () => "from-store", mergeRecoveredCases: () => undefined });
  bridge = new FakeBridge().on("secure_vault_save", () => null);
  setBridge(bridge);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  vi.spyOn(console, "info").mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  setBridge(null);
});

describe("save chain", () => {
  beforeEach(() => vi.useFakeTimers());

  it("saves once per quiet period, 300 ms after the last change, with the newest map", async () => {
    const maps = Array.from({ length: 10 }, (_, i) => mapOf(`case ${i}`));
    for (const [i, map] of maps.entries()) {
      if (i > 0) await vi.advanceTimersByTimeAsync(25);
      scheduleSessionSave(map);
    }
    await vi.advanceTimersByTimeAsync(299);
    expect(savedPayloads()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(savedPayloads()).toEqual([{ sessions: JSON.parse(JSON.stringify(maps[9])), activeSessionId: "from-store" }]);
  });

  it("takes the active id at scheduling: an explicit null wins over the store's", async () => {
    scheduleSessionSave(mapOf("a"), null);
    await vi.advanceTimersByTimeAsync(300);
    expect(savedPayloads()[0].activeSessionId).toBeNull();
  });

  it("drops a pending save when a save is made at once", async () => {
    const older = mapOf("older");
    const newer = { ...older, ...mapOf("created") };
    scheduleSessionSave(older, null);
    await saveSessionsNow(newer, "x");
    await vi.advanceTimersByTimeAsync(1000);
    expect(savedPayloads().map((p) => Object.keys(p.sessions).length)).toEqual([2]);
  });

  it("never runs two saves at once and keeps their order", async () => {
    let running = 0;
    let overlapped = false;
    const order: string[] = [];
    bridge.on("secure_vault_save", async (args) => {
      running += 1;
      overlapped ||= running > 1;
      await new Promise((resolve) => setTimeout(resolve, 50));
      order.push(JSON.parse(args.payload as string).activeSessionId);
      running -= 1;
      return null;
    });
    const saves = [saveSessionsNow({}, "1"), saveSessionsNow({}, "2")];
    scheduleSessionSave({}, "3");
    await vi.advanceTimersByTimeAsync(300);
    const last = saveSessionsNow({}, "4");
    await vi.advanceTimersByTimeAsync(500);
    await Promise.all([...saves, last]);
    expect(overlapped).toBe(false);
    expect(order).toEqual(["1", "2", "3", "4"]);
  });

  it("writes the fallback copy when a save fails, goes on, and clears it after the next success", async () => {
    const map = mapOf("kept");
    bridge.on("secure_vault_save", () => {
      throw "Vault locked";
    });
    await saveSessionsNow(map, "open-case");
    expect(JSON.parse(localStorage.getItem(StorageKeys.sessions)!)).toEqual(JSON.parse(JSON.stringify(map)));
    expect(localStorage.getItem(StorageKeys.activeSession)).toBe("open-case");

    await saveSessionsNow(map, null);
    expect(localStorage.getItem(StorageKeys.sessions)).not.toBeNull();
    expect(localStorage.getItem(StorageKeys.activeSession)).toBeNull();

    bridge.on("secure_vault_save", () => null);
    await saveSessionsNow(map, "open-case");
    expect(localStorage.getItem(StorageKeys.sessions)).toBeNull();
    expect(localStorage.getItem(StorageKeys.activeSession)).toBeNull();
  });
});

describe("loadWorkspace", () => {
  it.each<[string, unknown, string[], string | null]>([
    ["a payload", { sessions: { b: { id: "b" }, a: { id: "a" } }, activeSessionId: "a" }, ["b", "a"], "a"],
    ["a payload as JSON text", JSON.stringify({ sessions: { a: { id: "a" } }, activeSessionId: null }), ["a"], null],
    ["a bare sessions map of older versions", { a: { id: "a", title: "Old" } }, ["a"], null],
    ["a payload whose sessions are null", { sessions: null }, [], null],
  ])("reads %s", async (_, answer, ids, active) => {
    bridge.on("secure_vault_load", () => answer);
    const loaded = await loadWorkspace();
    expect(Object.keys(loaded.sessions)).toEqual(ids);
    expect(loaded.activeSessionId).toBe(active);
  });

  it.each<[string, () => unknown]>([
    ["answers nothing", () => null],
    ["fails", () => { throw "Vault locked"; }],
    ["holds a case it cannot read", () => ({ sessions: { a: { id: "a", title: 5 } } })],
    ["answers text that is not JSON", () => "{oops"],
  ])("uses the local fallback copy when the vault %s", async (_, answer) => {
    bridge.on("secure_vault_load", answer);
    localStorage.setItem(StorageKeys.sessions, JSON.stringify({ x: { id: "x", archived: true }, y: { id: "y" } }));
    localStorage.setItem(StorageKeys.activeSession, "gone");
    const loaded = await loadWorkspace();
    expect(Object.keys(loaded.sessions)).toEqual(["x", "y"]);
    expect(loaded.activeSessionId).toBe("y");
  });

  it("starts empty when neither vault nor fallback has anything", async () => {
    bridge.on("secure_vault_load", () => null);
    localStorage.setItem(StorageKeys.sessions, "not json");
    expect(await loadWorkspace()).toEqual({ sessions: {}, activeSessionId: null });
  });
});

describe("saves after a failed load", () => {
  const stored = { sessions: { old: { id: "old", title: "Stored", updatedAt: "2026-01-01T00:00:00.000Z" } }, activeSessionId: "old" };

  it("keep the fallback copy instead of saving while the vault still cannot be read", async () => {
    bridge.on("secure_vault_load", () => { throw "Keychain error: locked"; });
    await loadWorkspace();
    const created = mapOf("new case");
    await saveSessionsNow(created, null);
    expect(bridge.callsOf("secure_vault_save")).toHaveLength(0);
    expect(Object.keys(JSON.parse(localStorage.getItem(StorageKeys.sessions)!))).toEqual(Object.keys(created));
  });

  it("load again first, and save the stored cases along with the new ones", async () => {
    let fail = true;
    bridge.on("secure_vault_load", () => {
      if (fail) throw "Keychain error: locked";
      return stored;
    });
    const recovered: SessionMap[] = [];
    setPersistenceHooks({ currentActiveId: () => null, mergeRecoveredCases: (cases) => recovered.push(cases) });
    await loadWorkspace();
    fail = false;
    const created = mapOf("new case");
    await saveSessionsNow(created, null);
    expect(Object.keys(savedPayloads()[0].sessions).sort()).toEqual([...Object.keys(created), "old"].sort());
    expect(Object.keys(recovered[0])).toEqual(["old"]);

    await saveSessionsNow(created, null);
    expect(bridge.callsOf("secure_vault_load")).toHaveLength(2);
  });
});

describe("migrateLegacyStorage", () => {
  beforeEach(() => bridge.on("secure_migrate_legacy", () => null));
  const call = () => bridge.callsOf("secure_migrate_legacy")[0]?.args;

  it.each<[string, Record<string, string>, Record<string, unknown> | undefined]>([
    ["nothing stored", {}, undefined],
    ["empty texts", { [StorageKeys.sessions]: "", [StorageKeys.accounts]: "" }, undefined],
    ["sessions with an active id",
      { [StorageKeys.sessions]: '{"a":{"id":"a"}}', [StorageKeys.activeSession]: "a" },
      { sessionsJson: '{"sessions":{"a":{"id":"a"}},"activeSessionId":"a"}', accountsJson: null }],
    ["sessions without an active id",
      { [StorageKeys.sessions]: '{"a":{"id":"a"}}' },
      { sessionsJson: '{"sessions":{"a":{"id":"a"}},"activeSessionId":null}', accountsJson: null }],
    ["unparsable sessions, handed over unchanged",
      { [StorageKeys.sessions]: "{broken" },
      { sessionsJson: "{broken", accountsJson: null }],
    ["accounts only",
      { [StorageKeys.accounts]: '{"x@y":{}}' },
      { sessionsJson: null, accountsJson: '{"x@y":{}}' }],
  ])("%s", async (_, storage, expected) => {
    for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
    await migrateLegacyStorage();
    expect(call()).toEqual(expected);
    for (const key of [StorageKeys.sessions, StorageKeys.activeSession, StorageKeys.accounts]) {
      if (expected && storage[key] !== undefined) expect(localStorage.getItem(key)).toBeNull();
    }
  });

  it("removes nothing when the secure store refuses the hand-over", async () => {
    bridge.on("secure_migrate_legacy", () => { throw "Vault locked"; });
    localStorage.setItem(StorageKeys.sessions, "{}");
    localStorage.setItem(StorageKeys.activeSession, "a");
    localStorage.setItem(StorageKeys.accounts, "{}");
    await expect(migrateLegacyStorage()).rejects.toBe("Vault locked");
    expect([StorageKeys.sessions, StorageKeys.activeSession, StorageKeys.accounts].map((k) => localStorage.getItem(k))).toEqual(["{}", "a", "{}"]);
  });

  it("removes only what it handed over: an empty accounts text stays when only sessions went", async () => {
    localStorage.setItem(StorageKeys.sessions, "{}");
    localStorage.setItem(StorageKeys.accounts, "");
    await migrateLegacyStorage();
    expect(call()).toEqual({ sessionsJson: '{"sessions":{},"activeSessionId":null}', accountsJson: null });
    expect(localStorage.getItem(StorageKeys.sessions)).toBeNull();
    expect(localStorage.getItem(StorageKeys.accounts)).toBe("");
  });
});

describe("settings", () => {
  it.each<[string, string | null, Record<string, unknown>]>([
    ["nothing stored", null, { theme: "drovant", language: "en", graphStyle: "halo", sidebarCollapsed: false }],
    ["unparsable text", "{", { theme: "drovant", language: "en", graphStyle: "halo", sidebarCollapsed: false }],
    ["a stored set", '{"theme":"monaco","language":"pt","graphStyle":"drovant","sidebarCollapsed":true}',
      { theme: "monaco", language: "pt", graphStyle: "drovant", sidebarCollapsed: true }],
    ["an odd graph style", '{"theme":"mykonos","language":"en","graphStyle":"grid"}', { theme: "mykonos", graphStyle: "halo" }],
    ["values this page cannot show", '{"theme":"neon","language":"de"}', { theme: "drovant", language: "en" }],
  ])("load %s", (_, stored, expected) => {
    if (stored !== null) localStorage.setItem(StorageKeys.settings, stored);
    expect(loadSettings()).toMatchObject(expected);
  });

  it("writes all four keys in order, keeping the stored style and flag when not given", () => {
    localStorage.setItem(StorageKeys.settings, '{"theme":"drovant","language":"en","graphStyle":"drovant","sidebarCollapsed":true}');
    saveSettings("angola", "pt");
    expect(localStorage.getItem(StorageKeys.settings)).toBe(
      '{"theme":"angola","language":"pt","graphStyle":"drovant","sidebarCollapsed":true}',
    );
    saveSettings("angola", "pt", "halo", false);
    expect(loadSettings()).toEqual({ theme: "angola", language: "pt", graphStyle: "halo", sidebarCollapsed: false });
  });
});
