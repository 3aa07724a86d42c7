import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../native/bridge";
import { FakeBridge } from "../native/fake";
import {
  flushPendingSave,
  holdSessionSave,
  loadWorkspace,
  loadSettings,
  migrateLegacyStorage,
  newInvestigationSession,
  noteLiveBatch,
  resetPersistence,
  resumeSaving,
  saveBeforeSignOut,
  saveSessionsNow,
  saveSettings,
  scheduleSessionSave,
  setPersistenceHooks,
  StorageKeys,
  SAVE_MAX_WAIT_MS,
  type SessionMap,
} from ".";

let bridge: FakeBridge;
let reasons: (string | null)[];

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
  reasons = [];
  setPersistenceHooks({
    currentActiveId: () => "from-store",
    mergeRecoveredCases: () => undefined,
    saveStateChanged: (reason) => reasons.push(reason),
  });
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

  it("never runs two saves at once, keeps their order, and drops a state replaced before it started", async () => {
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
    // "2" waited behind "1" and was replaced by "3" before its turn came.
    expect(order).toEqual(["1", "3", "4"]);
  });

  it("under continuous change no edit waits more than 2 s for its save", async () => {
    // An edit every 150 ms for 6 s never leaves 300 ms of quiet.
    const saveTimes: number[] = [];
    const editTimes: number[] = [];
    bridge.on("secure_vault_save", () => void saveTimes.push(Date.now()));
    let last: SessionMap = {};
    for (let i = 0; i < 40; i += 1) {
      last = mapOf(`edit ${i}`);
      editTimes.push(Date.now());
      scheduleSessionSave(last);
      await vi.advanceTimersByTimeAsync(150);
    }
    await vi.advanceTimersByTimeAsync(300);
    const waits = editTimes.map((t) => saveTimes.find((s) => s >= t)! - t);
    expect(Math.max(...waits)).toBeLessThanOrEqual(SAVE_MAX_WAIT_MS);
    expect(saveTimes.length).toBeLessThanOrEqual(5); // still folded, not a save per edit
    expect(savedPayloads().at(-1)!.sessions).toEqual(JSON.parse(JSON.stringify(last)));
  });

  it("a drag holds the pending save past the quiet period, but not past the longest wait", async () => {
    scheduleSessionSave(mapOf("before the drag"));
    for (let t = 0; t < SAVE_MAX_WAIT_MS - 100; t += 100) {
      holdSessionSave();
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(savedPayloads()).toHaveLength(0);
    holdSessionSave();
    await vi.advanceTimersByTimeAsync(100);
    expect(savedPayloads()).toHaveLength(1);
    holdSessionSave(); // nothing pending: nothing to save
    await vi.advanceTimersByTimeAsync(5000);
    expect(savedPayloads()).toHaveLength(1);
  });

  it("flushes the pending save at once and settles after the vault answered", async () => {
    let answer: (() => void) | null = null;
    bridge.on("secure_vault_save", () => new Promise<null>((resolve) => (answer = () => resolve(null))));
    scheduleSessionSave(mapOf("typed just before closing"), "a");
    let flushed = false;
    void flushPendingSave().then(() => (flushed = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(savedPayloads()).toHaveLength(1);
    expect(flushed).toBe(false);
    answer!();
    await vi.advanceTimersByTimeAsync(0);
    expect(flushed).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(savedPayloads()).toHaveLength(1);
  });

  it("keeps a refused save in memory only, says why, retries it, and clears the report once a save goes through", async () => {
    const map = mapOf("Evidence the disk refused");
    let refusal: string | null = "database or disk is full";
    bridge.on("secure_vault_save", () => {
      if (refusal) throw refusal;
      return null;
    });
    await saveSessionsNow(map, "open-case");
    expect(localStorage.length).toBe(0);
    expect(reasons).toEqual(["database or disk is full"]);

    await vi.advanceTimersByTimeAsync(2000);
    expect(savedPayloads()).toHaveLength(2);
    expect(savedPayloads()[1]).toEqual(savedPayloads()[0]);
    await vi.advanceTimersByTimeAsync(3999);
    expect(savedPayloads()).toHaveLength(2); // the wait doubles
    refusal = null;
    await vi.advanceTimersByTimeAsync(1);
    expect(savedPayloads()).toHaveLength(3);
    expect(reasons).toEqual(["database or disk is full", null]);
    expect(localStorage.length).toBe(0);
    await vi.advanceTimersByTimeAsync(60000);
    expect(savedPayloads()).toHaveLength(3);
  });

  it("retries only the newest state, and a flush retries a refused one at once", async () => {
    bridge.on("secure_vault_save", () => {
      throw "Invalid workspace payload";
    });
    await saveSessionsNow(mapOf("older"), null);
    const newer = mapOf("newer");
    scheduleSessionSave(newer, null);
    await vi.advanceTimersByTimeAsync(300);
    await flushPendingSave();
    const payloads = savedPayloads();
    expect(payloads).toHaveLength(3);
    expect(payloads[2].sessions).toEqual(JSON.parse(JSON.stringify(newer)));
  });
});

describe("the number beside a save", () => {
  beforeEach(() => vi.useFakeTimers());
  const numbers = () => bridge.callsOf("secure_vault_save").map((c) => c.args.seq as number);

  // The store refuses a save numbered below one it committed: a number used again, or going back
  // after a refusal or a sign-out, would have the page's newest state refused.
  it("grows with every save sent: a refused state goes out again under a new number, and a new sign-in goes on", async () => {
    let refuse = true;
    bridge.on("secure_vault_save", () => {
      if (refuse) throw "disk full";
      return null;
    });
    scheduleSessionSave(mapOf("first"));
    await vi.advanceTimersByTimeAsync(300);
    refuse = false;
    await vi.advanceTimersByTimeAsync(2000);
    const lastBeforeSignOut = { sessions: mapOf("last before sign-out"), activeSessionId: null };
    await saveBeforeSignOut(() => lastBeforeSignOut);
    bridge.on("secure_vault_load", () => ({ sessions: {}, activeSessionId: null }));
    await loadWorkspace();
    await saveSessionsNow(mapOf("after sign-in"), null);
    const sent = numbers();
    expect(sent).toHaveLength(4);
    sent.forEach((n, i) => i > 0 && expect(n).toBeGreaterThan(sent[i - 1]));
  });
});

describe("the live batch beside a save", () => {
  beforeEach(() => vi.useFakeTimers());
  const batches = () => bridge.callsOf("secure_vault_save").map((c) => c.args.liveBatch);

  it("is the state's own: a refused state offered again keeps it, and a new load starts from none", async () => {
    let refuse = true;
    bridge.on("secure_vault_save", () => {
      if (refuse) throw "disk full";
      return null;
    });
    noteLiveBatch(4);
    scheduleSessionSave(mapOf("with batch 4"));
    await vi.advanceTimersByTimeAsync(300);
    noteLiveBatch(5); // a batch for no loaded case: it made no state
    noteLiveBatch(3); // never back
    refuse = false;
    await vi.advanceTimersByTimeAsync(2000);
    expect(batches()).toEqual([4, 4]);
    scheduleSessionSave(mapOf("later"));
    await vi.advanceTimersByTimeAsync(300);
    expect(batches()).toEqual([4, 4, 5]);

    bridge.on("secure_vault_load", () => ({ sessions: {}, activeSessionId: null }));
    await loadWorkspace();
    await saveSessionsNow(mapOf("after sign-in"), null);
    expect(batches()).toEqual([4, 4, 5, 0]);
  });
});

describe("the save before sign-out", () => {
  beforeEach(() => vi.useFakeTimers());
  const stateOf = (sessions: SessionMap) => ({ sessions, activeSessionId: null });

  it("answers null once written, or the store's refusal; after Stay the newest state is saved, with what landed meanwhile", async () => {
    const written = stateOf(mapOf("written"));
    expect(await saveBeforeSignOut(() => written)).toBeNull();

    bridge.on("secure_vault_load", () => null);
    await loadWorkspace(); // the next sign-in
    let refusal: string | null = "database or disk is full";
    bridge.on("secure_vault_save", () => {
      if (refusal) throw refusal;
      return null;
    });
    noteLiveBatch(7);
    let page = stateOf(mapOf("refused"));
    expect(await saveBeforeSignOut(() => page)).toBe("database or disk is full");
    // An agent's reply lands while the analyst chooses: nothing is tried again or saved meanwhile.
    page = stateOf({ ...page.sessions, ...mapOf("the reply") });
    scheduleSessionSave(page.sessions, null);
    await vi.advanceTimersByTimeAsync(60000);
    expect(savedPayloads()).toHaveLength(2);

    // Staying signed in: the page's newest state goes out, and later changes are saved again.
    refusal = null;
    resumeSaving(page);
    await vi.advanceTimersByTimeAsync(4000);
    expect(savedPayloads()).toHaveLength(3);
    expect(savedPayloads()[2].sessions).toEqual(JSON.parse(JSON.stringify(page.sessions)));
    expect(bridge.callsOf("secure_vault_save")[2].args.liveBatch).toBe(7);
    expect(reasons.at(-1)).toBeNull();
    scheduleSessionSave(mapOf("later"), null);
    await vi.advanceTimersByTimeAsync(300);
    expect(savedPayloads()).toHaveLength(4);
  });

  it("writes a change that lands while the last save runs before it answers", async () => {
    const answers: (() => void)[] = [];
    bridge.on("secure_vault_save", () => new Promise<null>((resolve) => answers.push(() => resolve(null))));
    let page = stateOf(mapOf("before"));
    let answered: string | null | undefined;
    void saveBeforeSignOut(() => page).then((r) => (answered = r));
    await vi.advanceTimersByTimeAsync(0);
    page = stateOf({ ...page.sessions, ...mapOf("the reply") });
    answers.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    expect(answered).toBeUndefined();
    answers.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    expect(answered).toBeNull();
    expect(savedPayloads().map((p) => Object.keys(p.sessions).length)).toEqual([1, 2]);
  });
});

describe("the close's last save", () => {
  const stateOf = (sessions: SessionMap) => ({ sessions, activeSessionId: null });

  // Changes are not scheduled while a sign-out waits; what lands then must still be written when
  // the window closes, from the refusal's question or from a save still running.
  it("writes the newest state the page holds, also while a refused sign-out asks", async () => {
    let page = stateOf(mapOf("loaded"));
    setPersistenceHooks({ currentActiveId: () => null, mergeRecoveredCases: () => undefined, currentState: () => page });
    bridge.on("secure_vault_load", () => null);
    await loadWorkspace();
    let refusal: string | null = "database is locked";
    bridge.on("secure_vault_save", () => {
      if (refusal) throw refusal;
      return null;
    });
    page = stateOf({ ...page.sessions, ...mapOf("edited") });
    expect(await saveBeforeSignOut(() => page)).toBe("database is locked");
    page = stateOf({ ...page.sessions, ...mapOf("the reply") });
    refusal = null;
    await flushPendingSave();
    expect(Object.keys(savedPayloads().at(-1)!.sessions)).toHaveLength(3);
  });

  it("writes nothing for a page that signed out or never loaded", async () => {
    setPersistenceHooks({ currentActiveId: () => null, mergeRecoveredCases: () => undefined, currentState: () => stateOf(mapOf("x")) });
    await flushPendingSave();
    expect(savedPayloads()).toHaveLength(0);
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

  it.each<[string, () => unknown, string | undefined]>([
    ["answers nothing", () => null, undefined],
    ["fails", () => { throw "Vault locked"; }, "Vault locked"],
    ["holds a case it cannot read", () => ({ sessions: { a: { id: "a", title: 5 } } }), expect.any(String)],
    ["answers text that is not JSON", () => "{oops", expect.any(String)],
  ])("starts empty when the vault %s, saying why it was not read; a local copy of older versions is left to the hand-over", async (_, answer, failure) => {
    bridge.on("secure_vault_load", answer);
    localStorage.setItem(StorageKeys.sessions, JSON.stringify({ x: { id: "x" } }));
    const loaded = await loadWorkspace();
    expect(loaded).toEqual({ sessions: {}, activeSessionId: null, ...(failure === undefined ? {} : { failure }) });
  });
});

describe("saves after a failed load", () => {
  const stored = { sessions: { old: { id: "old", title: "Stored", updatedAt: "2026-01-01T00:00:00.000Z" } }, activeSessionId: "old" };

  it("save nothing while the vault still cannot be read, write no local copy, and say why", async () => {
    bridge.on("secure_vault_load", () => { throw "Keychain error: locked"; });
    await loadWorkspace();
    await saveSessionsNow(mapOf("new case"), null);
    expect(bridge.callsOf("secure_vault_save")).toHaveLength(0);
    expect(localStorage.length).toBe(0);
    expect(reasons).toEqual(["Keychain error: locked"]);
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

describe("the newest state wins", () => {
  beforeEach(() => vi.useFakeTimers());

  // Each state holds the cases of the one before and one more, so a payload's size says which
  // state it is.
  function versions(count: number): SessionMap[] {
    const out: SessionMap[] = [];
    for (let i = 0; i < count; i += 1) out.push({ ...(out[i - 1] ?? {}), ...mapOf(`state ${i + 1}`) });
    return out;
  }
  const writtenVersions = () => savedPayloads().map((p) => Object.keys(p.sessions).length);

  /** A shell whose first save is refused and whose later saves answer when the test says. */
  function refuseThenHold() {
    const answers: (() => void)[] = [];
    let calls = 0;
    bridge.on("secure_vault_save", () => {
      calls += 1;
      if (calls === 1) throw "database is locked";
      return new Promise<null>((resolve) => answers.push(() => resolve(null)));
    });
    return { answerAll: () => answers.splice(0).forEach((answer) => answer()) };
  }

  it.each<[string, (newer: SessionMap) => Promise<void>]>([
    ["the close flush", async () => void flushPendingSave()],
    ["the retry timer", async () => undefined],
    ["a later change", async (newer) => scheduleSessionSave(newer, null)],
  ])("once a newer state is on its way, %s never writes the refused one after it", async (_, trigger) => {
    const [a, b, c] = versions(3);
    const shell = refuseThenHold();
    await saveSessionsNow(a, null);
    expect(reasons).toEqual(["database is locked"]);
    scheduleSessionSave(b, null);
    await vi.advanceTimersByTimeAsync(300); // b is sent and has no answer yet
    await trigger(c);
    shell.answerAll();
    for (let i = 0; i < 10; i += 1) {
      await vi.advanceTimersByTimeAsync(6000);
      shell.answerAll();
    }
    const written = writtenVersions();
    expect(written.slice(0, 2)).toEqual([1, 2]);
    // Never an older state after a newer one.
    expect(written).toEqual([...written].sort((x, y) => x - y));
    expect(reasons.at(-1)).toBeNull();
  });

  it("under slow saves and steady change, one save runs, one waits, and the close writes the newest soon", async () => {
    const SAVE_MS = 3000;
    let running = 0;
    let mostRunning = 0;
    bridge.on("secure_vault_save", async () => {
      running += 1;
      mostRunning = Math.max(mostRunning, running);
      await new Promise((resolve) => setTimeout(resolve, SAVE_MS));
      running -= 1;
      return null;
    });
    const states = versions(300);
    for (const state of states) {
      scheduleSessionSave(state, null); // a change every 100 ms for 30 s
      await vi.advanceTimersByTimeAsync(100);
    }
    const closeAt = Date.now();
    let closedAt = 0;
    void flushPendingSave().then(() => (closedAt = Date.now()));
    await vi.advanceTimersByTimeAsync(60000);
    expect(mostRunning).toBe(1);
    expect(writtenVersions().at(-1)).toBe(300);
    // The save on its way ends, then the newest runs: nothing queued behind them.
    expect(closedAt - closeAt).toBeLessThanOrEqual(2 * SAVE_MS);
    // About one save per save time, each with a newer state than the last.
    expect(savedPayloads().length).toBeLessThanOrEqual(30000 / SAVE_MS + 2);
    const written = writtenVersions();
    expect(new Set(written).size).toBe(written.length);
  });
});
