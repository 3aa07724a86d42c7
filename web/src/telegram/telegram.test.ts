import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../native/bridge";
import { FakeBridge } from "../native/fake";
import { resetPersistence, TEXT_LIMITS } from "../session";
import { getActiveSession, initialState, useAppStore } from "../store";
import type { StreamEvent } from "../session";
import { isDropNotice, liveMessageFromPayload, toStreamEvent } from "./ingest";

const pristine = useAppStore.getState();
const store = () => useAppStore.getState();
const stream = (id: string) => store().sessions[id].monitorStreams.telegram;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  resetPersistence();
  useAppStore.setState({ ...pristine, ...initialState() }, true);
  setBridge(new FakeBridge().on("secure_vault_save", () => null));
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  setBridge(null);
});

describe("live message mapping", () => {
  it("converts ids to text, fills absent fields and drops the payload's own signals", () => {
    vi.setSystemTime(new Date("2026-03-01T10:00:00.123Z"));
    expect(liveMessageFromPayload({ id: 42, chatId: -1001, signals: ["Age probing"], sessionId: "s1", extra: 1 })).toEqual({
      id: "42",
      platform: "telegram",
      chatId: "-1001",
      chatTitle: "Telegram",
      senderId: null,
      senderName: null,
      text: "",
      observedAt: "2026-03-01T10:00:00.123Z",
      signals: [],
      sessionId: "s1",
    });
  });

  it("keeps the fields the payload gives", () => {
    const payload = {
      id: "m1", chatId: "c1", chatTitle: "Room", senderId: "u1", senderName: "Ana",
      text: "oi", observedAt: "2026-01-02T03:04:05.000Z", sessionId: "s",
    };
    expect(liveMessageFromPayload(payload)).toMatchObject({ ...payload, platform: "telegram", signals: [] });
  });

  it("reads ids only as texts or numbers: an object, even with its own toString, counts as absent", () => {
    const hostile = { toString: "not a function" };
    const message = liveMessageFromPayload({ id: hostile, chatId: "c", sessionId: { toString: () => "s" }, text: "hi" })!;
    expect(message.id).toBeUndefined();
    expect(message.sessionId).toBeNull();
    for (const chatId of [hostile, true, Number.NaN]) {
      vi.spyOn(console, "warn").mockImplementation(() => undefined);
      expect(liveMessageFromPayload({ id: "m", chatId })).toBeNull();
    }
    // Such a message is still taken, under a fresh id, into the open case.
    const id = store().createSession("Case");
    store().ingestStreamEvent(message);
    expect(stream(id)).toHaveLength(1);
    expect(stream(id)[0].id).toMatch(/^[0-9a-f-]{36}$/);
  });

  it.each([[undefined], [null], ["text"], [{ id: "1" }]])("gives nothing for %j", (payload) => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    expect(liveMessageFromPayload(payload)).toBeNull();
  });
});

describe("live message routing by case", () => {
  const message = (sessionId: string | null, text = "how old are you?") =>
    liveMessageFromPayload({ id: "m", chatId: "c", chatTitle: "Room", text, sessionId })!;

  it("keeps a message in the case it names, open or not; an untagged one goes to the open case", () => {
    store().ingestStreamEvent(message(null));
    expect(store().sessions).toEqual({});

    const first = store().createSession("First");
    const second = store().createSession("Second");
    store().ingestStreamEvent(message(first));
    expect(stream(first).map((e) => e.text)).toEqual(["how old are you?"]);
    expect(stream(second)).toHaveLength(0);

    store().ingestStreamEvent(message(second));
    store().ingestStreamEvent(message(null, "no flags here"));
    expect(stream(second).map((e) => e.text)).toEqual(["no flags here", "how old are you?"]);

    store().ingestStreamEvent(message("deleted-case"));
    expect(Object.keys(store().sessions)).toHaveLength(2);

    const open = getActiveSession(store())!;
    expect(open.scanLoaded).toBe(true);
    expect(open.intelHits.map((h) => [h.source, h.snippet, h.confidence])).toEqual([["Room", "how old are you?", "medium"]]);
    expect(stream(second)[1]).toMatchObject({ signals: ["Age probing"], graphNodeId: null, chatTitle: "Room" });
  });

  it("keeps the newest 400 events and 200 hits", () => {
    const id = store().createSession("Busy");
    for (let i = 0; i < 401; i++) {
      store().ingestStreamEvent({ ...message(id, "send pic"), id: `m${i}` });
    }
    const messages = stream(id).filter((e) => !isDropNotice(e));
    expect(messages).toHaveLength(400);
    expect(messages[0].id).toBe("m400");
    expect(messages.at(-1)!.id).toBe("m1");
    expect(stream(id).at(-1)).toMatchObject({ droppedCount: 1 });
    expect(store().sessions[id].intelHits).toHaveLength(200);
  });

  it("cuts a hit's snippet on a whole character", () => {
    const id = store().createSession("Cut");
    store().ingestStreamEvent(message(id, `${"a".repeat(239)}😀 nude`));
    const snippet = store().sessions[id].intelHits[0].snippet;
    expect(snippet).toBe("a".repeat(239));
  });
});

describe("oversized messages", () => {
  const note = { en: "[Text cut here: it was too long to keep in full.]", pt: "[Texto cortado aqui: era longo demais para guardar inteiro.]" };

  it("keeps the beginning of a 1 MB message with a note, in the desk's language, and bounds names", () => {
    const id = store().createSession("Case");
    store().setLanguage("pt");
    const text = `nude ${"😀".repeat(500_000)}`;
    store().ingestStreamEvent({ id: "m", chatId: "c", chatTitle: "T".repeat(100_000), senderName: "S".repeat(5_000), text, sessionId: id });
    const [event] = stream(id);
    expect(event.text.length).toBeLessThanOrEqual(TEXT_LIMITS.message);
    expect(event.text.startsWith("nude 😀😀")).toBe(true);
    expect(event.text.endsWith(`…\n\n${note.pt}`)).toBe(true);
    expect(/\p{Cs}/u.test(event.text)).toBe(false);
    expect(event.signals).toEqual(["Explicit content request"]);
    expect(event.chatTitle.length).toBeLessThanOrEqual(TEXT_LIMITS.label);
    expect(event.senderName!.endsWith(note.pt)).toBe(true);
    // The node made of it carries the bounded text, not the original.
    store().addStreamEventToGraph("m", "telegram");
    const data = store().sessions[id].nodes[0].data as Record<string, string>;
    expect(data.fullText).toBe(event.text);
  });

  it("bounds a message taken in a batch the same way", () => {
    const id = store().createSession("Case");
    store().ingestStreamEvents([{ id: "m", chatId: "c", text: "x".repeat(1_000_000), sessionId: id }]);
    expect(stream(id)[0].text.length).toBeLessThanOrEqual(TEXT_LIMITS.message);
    expect(stream(id)[0].text.endsWith(note.en)).toBe(true);
  });

  it("keeps a message within the bound whole", () => {
    const id = store().createSession("Case");
    const text = "x".repeat(TEXT_LIMITS.message);
    store().ingestStreamEvent({ id: "m", chatId: "c", text, sessionId: id });
    expect(stream(id)[0].text).toBe(text);
  });
});

describe("a batch of live messages", () => {
  const message = (sessionId: string | null, i: number) =>
    liveMessageFromPayload({ id: `m${i}`, chatId: "c", chatTitle: "Room", text: i % 3 ? `plain ${i}` : `send pic ${i}`, sessionId })!;
  const shape = (id: string) => {
    const s = store().sessions[id];
    const entry = (e: StreamEvent) => (isDropNotice(e) ? `not kept: ${e.droppedCount}` : e.id);
    return { stream: s.monitorStreams.telegram.map(entry), hits: s.intelHits.map((h) => h.snippet), scanLoaded: s.scanLoaded };
  };

  it.each([[5], [450], [1200]])("takes %i messages in one store update, as one ingest after another would", (count) => {
    const one = store().createSession("One by one");
    const all = store().createSession("Batch");
    for (let i = 0; i < 300; i++) {
      store().ingestStreamEvent(message(one, -i));
      store().ingestStreamEvent(message(all, -i));
    }
    for (let i = 0; i < count; i++) store().ingestStreamEvent(message(one, i));

    const updates = vi.fn();
    const unsubscribe = useAppStore.subscribe(updates);
    store().ingestStreamEvents(Array.from({ length: count }, (_, i) => message(all, i)));
    unsubscribe();
    expect(updates).toHaveBeenCalledTimes(1);
    expect(shape(all)).toEqual(shape(one));
    expect(shape(all).stream.filter((e) => !e.startsWith("not kept"))).toHaveLength(Math.min(400, 300 + count));
    expect(shape(all).stream.at(-1)).toBe(300 + count > 400 ? `not kept: ${300 + count - 400}` : "m0");
    expect(shape(all).hits.length).toBeLessThanOrEqual(200);
  });

  it("notes dropped messages in their case's stream, below the batch's messages", () => {
    const quiet = store().createSession("Quiet");
    const busy = store().createSession("Busy");
    store().ingestStreamEvents(
      [message(busy, 1), message(busy, 2), message(quiet, 3)],
      [{ sessionId: busy, count: 1234 }, { sessionId: "deleted-case", count: 5 }],
    );
    const entries = stream(busy);
    expect(entries.map((e) => e.id).slice(0, 2)).toEqual(["m2", "m1"]);
    expect(entries[2]).toMatchObject({ droppedCount: 1234, signals: [], text: "", graphNodeId: null });
    expect(stream(quiet).map((e) => e.id)).toEqual(["m3"]);
    expect(store().sessions[busy].intelHits).toHaveLength(0);

    // A batch of the stream's whole length keeps the note at the bottom, below the newest 400; the
    // two messages it pushed out and the new drops add to the same note.
    store().ingestStreamEvents(Array.from({ length: 400 }, (_, i) => message(busy, 10 + i)), [{ sessionId: busy, count: 9600 }]);
    const full = stream(busy);
    expect(full.filter((e) => !isDropNotice(e))).toHaveLength(400);
    expect(full[0].id).toBe("m409");
    expect(full.filter(isDropNotice)).toEqual([{ ...entries[2], droppedCount: 1234 + 9600 + 2 }]);
    expect(full.at(-1)).toBe(full.find(isDropNotice));
  });

  // However a burst is split into batches and however much of it the shell had to drop on the way,
  // the line counts every message the case did not keep, and a later burst adds to it.
  it.each([
    ["one batch, nothing dropped on the way", [[1000, 0]]],
    ["small batches", Array.from({ length: 20 }, () => [50, 0])],
    ["the shell dropped most", [[300, 0], [400, 300]]],
    ["the shell dropped all but the last batch", [[400, 600]]],
  ])("the line after a burst of 1,000 and then 10,000 reads the same (%s)", (_, batches) => {
    const id = store().createSession("Burst");
    let next = 0;
    const burst = (parts: number[][]) => {
      for (const [arrived, dropped] of parts) {
        next += dropped;
        const messages = Array.from({ length: arrived }, () => message(id, next++));
        store().ingestStreamEvents(messages, dropped > 0 ? [{ sessionId: id, count: dropped }] : []);
      }
    };
    const line = () => stream(id).filter(isDropNotice).map((e) => e.droppedCount);
    burst(batches);
    expect(next).toBe(1000);
    expect(line()).toEqual([600]);
    expect(stream(id)[0].id).toBe("m999");
    burst([[400, 9600]]);
    expect(line()).toEqual([10600]);
    expect(stream(id).filter((e) => !isDropNotice(e)).map((e) => e.id)).toEqual(
      Array.from({ length: 400 }, (_, i) => `m${10999 - i}`),
    );
  });

  it("sums the several notes an older case holds into one", () => {
    const id = store().createSession("Old");
    const note = (count: number, i: number) => ({ ...toStreamEvent(message(id, i)), droppedCount: count });
    const older = [toStreamEvent(message(id, 1)), note(5, 2), toStreamEvent(message(id, 3)), note(7, 4)];
    store().updateSessionById(id, (s) => ({ ...s, monitorStreams: { ...s.monitorStreams, telegram: older } }));
    store().ingestStreamEvents([message(id, 9)], [{ sessionId: id, count: 1 }]);
    expect(stream(id).map((e) => (isDropNotice(e) ? e.droppedCount : e.id))).toEqual(["m9", "m1", "m3", 13]);
  });
});
