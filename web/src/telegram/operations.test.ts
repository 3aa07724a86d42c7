import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../native/bridge";
import { FakeBridge } from "../native/fake";
import { newInvestigationSession, resetPersistence, type InvestigationSession, type StreamEvent } from "../session";
import { initialState, useAppStore } from "../store";
import { applyTelegramScan, mergeStream } from "./scan";

let bridge: FakeBridge;
const pristine = useAppStore.getState();
const store = () => useAppStore.getState();
const byId = (id: string) => store().sessions[id];
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((res) => (resolve = res));
  return { promise, resolve };
}

const chat = (id: string, title = `Chat ${id}`) => ({ id, title, username: null, platform: "telegram" as const });

function openCase(patch: Partial<InvestigationSession> = {}, name = "Case"): string {
  const id = store().createSession(name);
  store().updateActiveSession((s) => ({ ...s, ...patch }));
  return id;
}

const withChats = (...ids: string[]): Partial<InvestigationSession> => ({
  telegram: { authorized: false, username: null, monitoringActive: false, monitoredChats: ids.map((i) => chat(i)) },
});

const event = (id: string, patch: Partial<StreamEvent> = {}): StreamEvent => ({
  id,
  platform: "telegram",
  chatId: "c",
  chatTitle: "Room",
  senderId: null,
  senderName: null,
  text: `text ${id}`,
  observedAt: "2026-01-01T00:00:00.000Z",
  signals: [],
  graphNodeId: null,
  ...patch,
});

beforeEach(() => {
  localStorage.clear();
  resetPersistence();
  useAppStore.setState({ ...pristine, ...initialState() }, true);
  bridge = new FakeBridge().on("secure_vault_save", () => null);
  setBridge(bridge);
  vi.spyOn(console, "info").mockImplementation(() => undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
  setBridge(null);
});

describe("Telegram scan", () => {
  it("merges by id: the first entry's place, the last content, a candidate keeps the graph link", () => {
    const merged = mergeStream(
      [event("a", { text: "a1", graphNodeId: "tg-a" }), event("b"), event("a", { text: "a2", graphNodeId: null })],
      [event("b", { text: "b2" }), event("c")],
    );
    expect(merged.map((e) => [e.id, e.text, e.graphNodeId])).toEqual([
      ["a", "a2", null],
      ["b", "b2", null],
      ["c", "text c", null],
    ]);
  });

  it("places new nodes in the stair pattern, sorted newest first", () => {
    const candidates = Array.from({ length: 6 }, (_, i) =>
      event(`m${i}`, { text: `send pic ${i}`, signals: ["Explicit content request"], observedAt: `2026-01-0${i + 1}T00:00:00.000Z` }),
    );
    const { session, added } = applyTelegramScan(newInvestigationSession("c"), candidates);
    expect(added).toBe(6);
    expect(session.nodes.map((n) => [n.id, n.position.x, n.position.y])).toEqual([
      ["tg-m5", 180, 120],
      ["tg-m4", 204, 192],
      ["tg-m3", 228, 264],
      ["tg-m2", 252, 336],
      ["tg-m1", 276, 408],
      ["tg-m0", 300, 120],
    ]);
    expect(session.monitorStreams.telegram.map((e) => e.graphNodeId)).toEqual(session.nodes.map((n) => n.id));
    // a second scan maps nothing again
    expect(applyTelegramScan(session, candidates).added).toBe(0);
  });

  it("adds at most eight hits, none for a text whose first 40 characters begin a snippet", () => {
    const long = "x".repeat(40);
    const candidates = Array.from({ length: 10 }, (_, i) =>
      event(`m${i}`, { text: `${long} ${i}`, signals: i === 0 ? ["A", "B"] : ["A"], observedAt: `2026-01-01T00:00:${10 + i}.000Z` }),
    );
    const base = { ...newInvestigationSession("c"), intelHits: [] };
    const first = applyTelegramScan(base, candidates).session;
    // all ten share their first 40 characters: only the first flagged one adds a hit
    expect(first.intelHits.map((h) => [h.snippet, h.confidence])).toEqual([[`${long} 9`, "medium"]]);

    const distinct = candidates.map((e, i) => ({ ...e, text: `${i} ${long}` }));
    const second = applyTelegramScan(base, distinct).session;
    expect(second.intelHits).toHaveLength(8);
    expect(second.intelHits.at(-1)!.snippet).toBe(`9 ${long}`);
    expect(second.intelHits.find((h) => h.snippet.startsWith("0 "))).toBeUndefined();
  });

  // After a burst of 1,000 live messages: 400 held and a drop line counting 600. A scan brings ten
  // newer ones; the line's own time is older or newer than every message, or unreadable.
  it.each([
    { lineAt: "2025-01-01T00:00:00.000Z" },
    { lineAt: "2027-01-01T00:00:00.000Z" },
    { lineAt: "not a time" },
  ])("keeps the drop line at the bottom and counts every message the cap lets go (line at $lineAt)", ({ lineAt }) => {
    const at = (i: number) => new Date(Date.UTC(2026, 2, 1) + i * 1000).toISOString();
    const held = Array.from({ length: 400 }, (_, i) => event(`live-${999 - i}`, { observedAt: at(999 - i) }));
    const line = { ...event("line", { observedAt: lineAt }), droppedCount: 600 };
    const s = { ...newInvestigationSession("c"), monitorStreams: { telegram: [...held, line], discord: [], openweb: [] } };
    const history = Array.from({ length: 10 }, (_, i) => event(`h${i}`, { observedAt: at(2000 + i) }));

    const stream = applyTelegramScan(s, history).session.monitorStreams.telegram;
    const messages = stream.filter((e) => e.droppedCount === undefined);
    expect(messages).toHaveLength(400);
    expect(stream.at(-1)).toMatchObject({ id: "line", droppedCount: 610 });
    expect(stream).toHaveLength(401);
    // the newest are held: the ten from the scan, then the live ones down to the cap
    expect(messages.slice(0, 11).map((e) => e.id)).toEqual([...history.map((e) => e.id).reverse(), "live-999"]);
    expect(messages.at(-1)!.id).toBe("live-610");
  });

  it("an event whose node was removed counts as not on the graph", () => {
    const s = { ...newInvestigationSession("c"), monitorStreams: { telegram: [event("a", { signals: ["A"], graphNodeId: "tg-a" })], discord: [], openweb: [] } };
    const { session, added } = applyTelegramScan(s, []);
    expect(added).toBe(1);
    expect(session.nodes.map((n) => n.id)).toEqual(["tg-a"]);
  });

  it("fetches each chat in turn, skips failures, keeps messages that arrive meanwhile and writes to its own case", async () => {
    const id = openCase(withChats("c1", "c2"));
    const second = deferred<unknown>();
    bridge.on("telegram_fetch_history", (args) => {
      const { chatId, limit } = args.request as { chatId: string; limit: number };
      expect(limit).toBe(50);
      if (chatId === "c1") throw "bridge failed";
      return second.promise;
    });
    const run = store().runScan();
    await flush();
    store().ingestStreamEvent({ id: "live", chatId: "c2", chatTitle: "Room", text: "how old are you", sessionId: id, observedAt: "2026-02-01T00:00:00.000Z" });
    const other = openCase({}, "Other");
    second.resolve({ messages: [{ id: "h1", chatId: "c2", chatTitle: "Room", text: "apaga depois", observedAt: "2026-01-01T00:00:00.000Z", extra: { deep: [1] } }, "junk"] });
    expect(await run).toEqual({ message: "Telegram scan complete — 2 flagged messages added to graph.", success: true });
    const s = byId(id);
    expect(s.monitorStreams.telegram.map((e) => e.id).slice(0, 2)).toEqual(["live", "h1"]);
    // Only the fields of a stream event are kept of a bridge record.
    expect(s.monitorStreams.telegram[1]).not.toHaveProperty("extra");
    expect(s.auditLog[0]).toMatchObject({ action: "graph.scan", meta: { added: "2", chats: "2" } });
    expect(s.commandLog[0]).toBe("Telegram scan complete — 2 flagged messages added to graph.");
    expect(byId(other).nodes).toEqual([]);
    expect(store().agentRunning).toBe(false);
  });

  it("fails for a case deleted while it fetched", async () => {
    const id = openCase(withChats("c1"));
    const answer = deferred<unknown>();
    bridge.on("telegram_fetch_history", () => answer.promise);
    const run = store().runScan();
    await flush();
    store().deleteSession(id);
    answer.resolve({ messages: [] });
    expect((await run).success).toBe(false);
    expect(store().sessions[id]).toBeUndefined();
  });
});

describe("monitor start and stop", () => {
  // The native side numbers monitors for the program's life: a start answers its number, and the
  // end names it. Each test counts from its own base (`n(1)` is its first monitor), as the page
  // outlives a test.
  let base = 0;
  let last = 0;
  const n = (k: number) => base + k;
  const startAnswer = () => ({ monitor: ++last });
  const end = (caseId: string, monitor: number, error?: string) => store().telegramMonitorStopped(caseId, error, monitor);
  beforeEach(() => {
    base += 1000;
    last = base;
    bridge.on("telegram_start_monitor", startAnswer).on("telegram_stop_monitor", () => null);
  });

  it("refuses without chats, reports a failed start unchanged", async () => {
    expect(await store().startTelegramMonitor()).toEqual({ message: "Create a session first to run commands.", success: false });
    const id = openCase();
    expect(await store().startTelegramMonitor()).toEqual({ message: "Add at least one chat to monitor.", success: false });
    store().addMonitoredChat(chat("c1"));
    bridge.on("telegram_start_monitor", () => {
      throw "Telegram bridge not found at /x";
    });
    expect(await store().startTelegramMonitor()).toEqual({ message: "Telegram bridge not found at /x", success: false });
    expect(byId(id).telegram.monitoringActive).toBe(false);
  });

  it("starts with the case's chats, and Stop elsewhere leaves the running monitor alone", async () => {
    const a = openCase(withChats("c1", "c2"), "A");
    expect(await store().startTelegramMonitor()).toEqual({ message: "Live Telegram monitor started.", success: true });
    expect(bridge.callsOf("telegram_start_monitor")[0].args.request).toMatchObject({ sessionId: a, chatIds: ["c1", "c2"] });
    expect(byId(a).auditLog[0]).toMatchObject({ action: "telegram.monitor.start", summary: "Live monitor started (2 chats)" });

    // a case whose flag survived a restart: its Stop only clears its own flag
    const b = openCase({ telegram: { ...byId(a).telegram, monitoringActive: true } }, "B");
    await store().stopTelegramMonitor();
    expect(bridge.callsOf("telegram_stop_monitor")).toHaveLength(0);
    expect(byId(b).telegram.monitoringActive).toBe(false);
    expect(byId(a).telegram.monitoringActive).toBe(true);

    store().selectSession(a);
    await store().stopTelegramMonitor();
    expect(bridge.callsOf("telegram_stop_monitor")).toHaveLength(1);
    expect(byId(a).telegram.monitoringActive).toBe(false);
  });

  it("clears the owner's flag when its monitor ends, also when another case replaced it", async () => {
    const a = openCase(withChats("c1"), "A");
    await store().startTelegramMonitor();
    // the same case starts again: the old monitor's end does not clear the new one's flag
    await store().startTelegramMonitor();
    end(a, n(1));
    expect(byId(a).telegram.monitoringActive).toBe(true);

    const b = openCase(withChats("c2"), "B");
    await store().startTelegramMonitor();
    end(a, n(2));
    expect(byId(a).telegram.monitoringActive).toBe(false);
    expect(byId(b).telegram.monitoringActive).toBe(true);

    end(b, n(3));
    expect(byId(b).telegram.monitoringActive).toBe(false);
    store().telegramMonitorStopped({ not: "an id" }, undefined, n(3));
  });

  // A failed start has already ended the running monitor: whichever case owned it, and whether its
  // end arrives before or after the failure, both cases end up showing the monitor stopped.
  it.each([
    { restart: "in the owning case", endFirst: false },
    { restart: "in the owning case", endFirst: true },
    { restart: "in another case", endFirst: false },
    { restart: "in another case", endFirst: true },
  ])("a failed start $restart leaves no case monitoring (its old end first: $endFirst)", async ({ restart, endFirst }) => {
    const a = openCase(withChats("c1"), "A");
    await store().startTelegramMonitor();
    const other = restart === "in another case" ? openCase(withChats("c2"), "B") : a;
    bridge.on("telegram_start_monitor", () => {
      if (endFirst) end(a, n(1));
      throw "Telegram bridge not found at /x";
    });
    expect(await store().startTelegramMonitor()).toEqual({ message: "Telegram bridge not found at /x", success: false });
    if (!endFirst) end(a, n(1));
    expect(byId(a).telegram.monitoringActive).toBe(false);
    expect(byId(other).telegram.monitoringActive).toBe(false);

    // The next start runs and owns its monitor again: the end of that one clears its flag.
    bridge.on("telegram_start_monitor", startAnswer);
    await store().startTelegramMonitor();
    expect(byId(other).telegram.monitoringActive).toBe(true);
    end(other, n(2));
    expect(byId(other).telegram.monitoringActive).toBe(false);
  });

  // Harbour's monitor runs; a start in Pier (or in Harbour again) answers. The native side ends the
  // running monitor only once it takes the start: a start refused before that leaves it running and
  // reports no end.
  const REFUSED = "invalid args `request` for command `telegram_start_monitor`: invalid type: integer `7`, expected a string";
  it.each([
    { start: "Pier", answer: null, harbourEnd: "before the answer", live: "Pier" },
    { start: "Pier", answer: null, harbourEnd: "after the answer", live: "Pier" },
    { start: "Pier", answer: "Failed to start monitor: No such file", harbourEnd: "before the answer", live: null },
    { start: "Pier", answer: "Failed to start monitor: No such file", harbourEnd: "after the answer", live: null },
    { start: "Pier", answer: REFUSED, harbourEnd: "never", live: "Harbour" },
    { start: "Pier", answer: "poisoned lock: another task failed inside", harbourEnd: "never", live: "Harbour" },
    { start: "Harbour", answer: null, harbourEnd: "before the answer", live: "Harbour" },
    { start: "Harbour", answer: null, harbourEnd: "after the answer", live: "Harbour" },
    { start: "Harbour", answer: REFUSED, harbourEnd: "never", live: "Harbour" },
    { start: "Harbour", answer: "No monitor stdout", harbourEnd: "before the answer", live: null },
  ])("a start in $start answering $answer, Harbour's end $harbourEnd: Live shows on $live only", async ({ start, answer, harbourEnd, live }) => {
    const harbour = openCase(withChats("c1"), "Harbour");
    await store().startTelegramMonitor();
    const pier = start === "Pier" ? openCase(withChats("c2"), "Pier") : harbour;
    bridge.on("telegram_start_monitor", () => {
      if (harbourEnd === "before the answer") end(harbour, n(1));
      if (answer !== null) throw answer;
      return startAnswer();
    });
    expect((await store().startTelegramMonitor()).success).toBe(answer === null);
    if (harbourEnd === "after the answer") end(harbour, n(1));
    const flags = { Harbour: byId(harbour).telegram.monitoringActive, Pier: byId(pier).telegram.monitoringActive };
    expect(flags).toEqual({ Harbour: live === "Harbour" || (pier === harbour && live !== null), Pier: live === "Pier" || (pier === harbour && live !== null) });

    // Whatever runs now ends once more: no case shows Live after it.
    if (live !== null) end(live === "Pier" ? pier : harbour, last);
    expect([byId(harbour).telegram.monitoringActive, byId(pier).telegram.monitoringActive]).toEqual([false, false]);
  });

  // An earlier page (the web process died, or the program signed out) started monitor 4 for the
  // case and died before the save that carried the flag: this page does not know of it. Its end
  // comes while the analyst's new start is under way, or just after a start that failed.
  it.each([
    { first: "a start that runs", firstAnswer: () => startAnswer(), liveAfterFirst: true },
    { first: "a start that fails", firstAnswer: () => { throw "Failed to start monitor: Resource temporarily unavailable"; }, liveAfterFirst: false },
  ])("the end of a monitor an earlier page started, during $first, is not taken for the new one's", async ({ firstAnswer, liveAfterFirst }) => {
    last = n(4);
    const harbour = openCase(withChats("c1"), "Harbour");
    bridge.on("telegram_start_monitor", () => {
      end(harbour, n(4));
      return firstAnswer();
    });
    await store().startTelegramMonitor();
    expect(byId(harbour).telegram.monitoringActive).toBe(liveAfterFirst);

    // After the failure the analyst presses Start again.
    bridge.on("telegram_start_monitor", startAnswer);
    if (!liveAfterFirst) {
      expect((await store().startTelegramMonitor()).success).toBe(true);
      expect(byId(harbour).telegram.monitoringActive).toBe(true);
    }
    end(harbour, n(5));
    expect(byId(harbour).telegram.monitoringActive).toBe(false);
  });

  it("a started monitor whose own end overtakes the start's answer shows no Live mark, and the start says so", async () => {
    const harbour = openCase(withChats("c1"), "Harbour");
    await store().startTelegramMonitor();
    const pier = openCase(withChats("c2"), "Pier");
    bridge.on("telegram_start_monitor", () => {
      const answer = startAnswer();
      end(harbour, n(1));
      end(pier, answer.monitor); // it exited at once, e.g. on bad credentials
      return answer;
    });
    expect(await store().startTelegramMonitor()).toEqual({ message: "The live monitor ended as soon as it started.", success: false });
    expect([byId(harbour).telegram.monitoringActive, byId(pier).telegram.monitoringActive]).toEqual([false, false]);
    expect(byId(pier).auditLog[0]).toMatchObject({ action: "telegram.monitor.start" });
  });

  it("keeps the flag when Stop fails, and its end is expected when Stop goes through", async () => {
    const a = openCase(withChats("c1"));
    await store().startTelegramMonitor();
    bridge.on("telegram_stop_monitor", () => {
      throw "poisoned lock: another task failed inside";
    });
    await expect(store().stopTelegramMonitor()).rejects.toBe("poisoned lock: another task failed inside");
    expect(byId(a).telegram.monitoringActive).toBe(true);
    // The end of the monitor it stopped arrives before the stop's answer.
    bridge.on("telegram_stop_monitor", () => {
      end(a, n(1));
      return null;
    });
    await store().stopTelegramMonitor();
    expect(byId(a).telegram.monitoringActive).toBe(false);
  });

  it("Stop in a case still showing the monitor another case's start is replacing ends only that old monitor", async () => {
    // The native side as it is: a start replaces whatever runs; a stop waits for a start under
    // way, then ends the monitor it names (or, named none, whatever runs).
    let current: { caseId: string; monitor: number } | null = null;
    let startGate: Promise<unknown> = Promise.resolve();
    bridge
      .on("telegram_start_monitor", async (args) => {
        await startGate;
        if (current) end(current.caseId, current.monitor);
        current = { caseId: (args.request as { sessionId: string }).sessionId, monitor: ++last };
        return { monitor: current.monitor };
      })
      .on("telegram_stop_monitor", async (args) => {
        await startGate;
        const named = args.monitor as number | undefined;
        if (current === null || (named !== undefined && named !== current.monitor)) return { stopped: false };
        const { caseId, monitor } = current;
        current = null;
        end(caseId, monitor);
        return named === undefined ? null : { stopped: true };
      });
    const pier = openCase(withChats("c1"), "Pier");
    await store().startTelegramMonitor();
    const harbour = openCase(withChats("c2"), "Harbour");
    const gate = deferred();
    startGate = gate.promise;
    const starting = store().startTelegramMonitor();
    await flush();
    store().selectSession(pier); // still showing Live for its monitor
    const stopping = store().stopTelegramMonitor();
    await flush();
    gate.resolve(undefined);
    await stopping;
    expect(await starting).toEqual({ message: "Live Telegram monitor started.", success: true });
    expect(bridge.callsOf("telegram_stop_monitor").map((c) => c.args)).toEqual([{ monitor: n(1) }]);
    expect(current).toEqual({ caseId: harbour, monitor: n(2) });
    expect([byId(pier).telegram.monitoringActive, byId(harbour).telegram.monitoringActive]).toEqual([false, true]);
  });

  it("Stop in a case shown Live while the running monitor is not known asks which runs, and stops it by number", async () => {
    bridge.on("telegram_running_monitor", () => null);
    await store().syncTelegramMonitor();
    const a = openCase({ telegram: { ...withChats("c1").telegram!, monitoringActive: true } }, "A");
    bridge.on("telegram_running_monitor", () => ({ sessionId: a, monitor: n(7) }));
    await store().stopTelegramMonitor();
    expect(bridge.callsOf("telegram_stop_monitor").map((c) => c.args)).toEqual([{ monitor: n(7) }]);
    expect(byId(a).telegram.monitoringActive).toBe(false);
    // Another case's monitor is not this one's to stop.
    const b = openCase({ telegram: { ...withChats("c2").telegram!, monitoringActive: true } }, "B");
    bridge.on("telegram_running_monitor", () => ({ sessionId: a, monitor: n(8) }));
    await store().stopTelegramMonitor();
    expect(bridge.callsOf("telegram_stop_monitor")).toHaveLength(1);
    expect(byId(b).telegram.monitoringActive).toBe(false);
  });

  it("writes a start into its own case, and fails for a case deleted meanwhile", async () => {
    const a = openCase(withChats("c1"), "A");
    const started = deferred<{ monitor: number }>();
    bridge.on("telegram_start_monitor", () => started.promise);
    const run = store().startTelegramMonitor();
    await flush();
    const b = openCase({}, "B");
    started.resolve(startAnswer());
    expect((await run).success).toBe(true);
    expect(byId(a).telegram.monitoringActive).toBe(true);
    expect(byId(b).telegram.monitoringActive).toBe(false);

    store().selectSession(a);
    const again = deferred<{ monitor: number }>();
    bridge.on("telegram_start_monitor", () => again.promise);
    const second = store().startTelegramMonitor();
    await flush();
    store().deleteSession(a);
    again.resolve(startAnswer());
    expect((await second).success).toBe(false);
    expect(bridge.callsOf("telegram_stop_monitor")).toHaveLength(1);
  });
});

// When the page loads a workspace (a sign-in, or the page again after its web process died), it
// asks which monitor runs: Live shows exactly there, whatever the cases stored.
describe("the running monitor, asked at load", () => {
  const stored = (live: Record<string, boolean>) => ({
    sessions: Object.fromEntries(
      Object.entries(live).map(([id, monitoringActive]) => [
        id,
        { ...newInvestigationSession(id), id, telegram: { ...withChats("c1").telegram!, monitoringActive } },
      ]),
    ),
    activeSessionId: Object.keys(live)[0],
  });
  const flags = () => Object.fromEntries(Object.entries(store().sessions).map(([id, s]) => [id, s.telegram.monitoringActive]));

  it.each<{ what: string; live: Record<string, boolean>; running: unknown; shown: Record<string, boolean> }>([
    { what: "a case stored Live after the program restarted (none runs)", live: { harbour: true, pier: false }, running: null, shown: { harbour: false, pier: false } },
    { what: "a case whose monitor an earlier page started, flag not saved", live: { harbour: false, pier: false }, running: { sessionId: "pier", monitor: 3 }, shown: { harbour: false, pier: true } },
    { what: "two cases stored Live, one runs", live: { harbour: true, pier: true }, running: { sessionId: "harbour", monitor: 1 }, shown: { harbour: true, pier: false } },
    { what: "a monitor of a case not in this workspace", live: { harbour: true }, running: { sessionId: "elsewhere", monitor: 2 }, shown: { harbour: false } },
    { what: "an answer that is no monitor", live: { harbour: true }, running: { sessionId: "harbour", monitor: "1" }, shown: { harbour: false } },
  ])("$what", async ({ live, running, shown }) => {
    bridge.on("secure_vault_load", () => stored(live)).on("telegram_running_monitor", () => running);
    await store().hydrateSessions();
    await flush();
    expect(flags()).toEqual(shown);
  });

  it("a monitor whose end came before the answer is not taken for running; a later end clears it", async () => {
    const answer = deferred<unknown>();
    bridge.on("secure_vault_load", () => stored({ harbour: true, pier: false })).on("telegram_running_monitor", () => answer.promise);
    await store().hydrateSessions();
    store().telegramMonitorStopped("harbour", undefined, 7);
    answer.resolve({ sessionId: "harbour", monitor: 7 });
    await flush();
    expect(flags()).toEqual({ harbour: false, pier: false });

    bridge.on("telegram_running_monitor", () => ({ sessionId: "pier", monitor: 8 }));
    await store().hydrateSessions();
    await flush();
    expect(flags()).toEqual({ harbour: false, pier: true });
    store().telegramMonitorStopped("pier", undefined, 8);
    expect(flags()).toEqual({ harbour: false, pier: false });
  });
});

describe("history, join and the graph", () => {
  it("loads history into the case it started on, retagging each message", async () => {
    const a = openCase({}, "A");
    const answer = deferred<unknown>();
    bridge.on("telegram_fetch_history", () => answer.promise);
    const run = store().loadTelegramHistory("c1");
    await flush();
    const b = openCase({}, "B");
    answer.resolve({ messages: [{ id: 1, text: "quantos anos?", signals: ["forged"] }, { text: "second" }] });
    expect(await run).toEqual({ message: "Chat history ingested into stream.", success: true });
    expect(byId(a).monitorStreams.telegram.map((e) => [e.text, e.chatId, e.signals])).toEqual([
      ["second", "c1", []],
      ["quantos anos?", "c1", ["Age probing"]],
    ]);
    expect(byId(a).monitorStreams.telegram[0].id).toMatch(/^[0-9a-f-]{36}$/);
    expect(byId(a).monitorStreams.telegram[1].id).toBe("1");
    expect(byId(b).monitorStreams.telegram).toEqual([]);
  });

  it.each<[string, (b: FakeBridge) => void, string]>([
    ["history", (b) => b.on("telegram_fetch_history", () => { throw "Telegram bridge empty output: "; }), "Telegram bridge empty output: "],
  ])("a failed %s load stores nothing", async (_n, setup, message) => {
    const a = openCase();
    setup(bridge);
    expect(await store().loadTelegramHistory("c1")).toEqual({ message, success: false });
    expect(byId(a).monitorStreams.telegram).toEqual([]);
  });

  it("joins a chat as typed and watches it; a failure changes nothing", async () => {
    const a = openCase();
    bridge.on("telegram_join_chat", () => ({ id: "-100", title: "<script>x</script>", username: null }));
    expect(await store().joinTelegramChat("  @room ")).toEqual({ message: "Joined <script>x</script>", success: true });
    expect((bridge.callsOf("telegram_join_chat")[0].args.request as { target: string }).target).toBe("  @room ");
    expect(byId(a).telegram.monitoredChats).toEqual([{ id: "-100", title: "<script>x</script>", username: null, platform: "telegram" }]);
    expect(byId(a).auditLog[0]).toMatchObject({ action: "telegram.joined", meta: { chatId: "-100" } });
    bridge.on("telegram_join_chat", () => {
      throw "USERNAME_NOT_OCCUPIED";
    });
    expect(await store().joinTelegramChat("@nope")).toEqual({ message: "USERNAME_NOT_OCCUPIED", success: false });
    expect(byId(a).telegram.monitoredChats).toHaveLength(1);

    // The chat's admins approve joins: no failure, and no chat to watch yet.
    bridge.on("telegram_join_chat", () => ({ joinRequestSent: true }));
    const audit = byId(a).auditLog.length;
    expect(await store().joinTelegramChat("https://t.me/+AbCdEf")).toEqual({
      message: "Join request sent: the chat's admins must approve it",
      success: true,
    });
    store().setLanguage("pt");
    expect(await store().joinTelegramChat("https://t.me/+AbCdEf")).toEqual({
      message: "Pedido de entrada enviado: os administradores do chat precisam aprová-lo",
      success: true,
    });
    expect(byId(a).telegram.monitoredChats).toHaveLength(1);
    expect(byId(a).auditLog).toHaveLength(audit);
  });

  it("puts an event on the graph once; a removed node lets it be placed again", () => {
    const a = openCase();
    store().ingestStreamEvent({ id: "m1", chatId: "c", chatTitle: "Room", senderName: "Ana", text: "nude" });
    store().ingestStreamEvent({ id: "m1", chatId: "c", chatTitle: "Room", senderName: "Ana", text: "nude" });
    store().addStreamEventToGraph("m1", "telegram");
    expect(byId(a).nodes.map((n) => [n.id, n.data.label, n.data.risk])).toEqual([["tg-m1", "Ana", "medium"]]);
    expect(byId(a).monitorStreams.telegram.map((e) => e.graphNodeId)).toEqual(["tg-m1", "tg-m1"]);
    store().setSelectedNodeId(null);
    store().addStreamEventToGraph("m1", "telegram");
    expect(byId(a).nodes).toHaveLength(1);
    expect(byId(a).selectedNodeId).toBe("tg-m1");
    store().removeGraphNode("tg-m1");
    store().addStreamEventToGraph("m1", "telegram");
    expect(byId(a).nodes).toHaveLength(1);
    store().addStreamEventToGraph("missing", "telegram");
    expect(byId(a).auditLog.filter((e) => e.action === "graph.node.added")).toHaveLength(2);
  });

  it("watches a chat once, at the end of the list", () => {
    const a = openCase();
    store().addMonitoredChat(chat("1"));
    store().addMonitoredChat(chat("2"));
    store().addMonitoredChat(chat("1", "renamed"));
    expect(byId(a).telegram.monitoredChats.map((c) => [c.id, c.title])).toEqual([["2", "Chat 2"], ["1", "renamed"]]);
    store().removeMonitoredChat("2", "discord");
    store().removeMonitoredChat("2", "telegram");
    expect(byId(a).telegram.monitoredChats.map((c) => c.id)).toEqual(["1"]);
  });
});
