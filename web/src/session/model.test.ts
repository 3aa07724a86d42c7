import { describe, expect, it } from "vitest";
import {
  applyGraphStyle,
  cutText,
  newInvestigationSession,
  normalizeSession,
  normalizeSessionMap,
  pickActiveSessionId,
  type SessionMap,
} from ".";
import { POSITION_LIMIT } from "../graph";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const STAMP = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;

describe("newInvestigationSession", () => {
  it("trims the name and starts every key at its new-case value, in table order", () => {
    const session = newInvestigationSession("  Op North  ");
    expect(session.id).toMatch(UUID);
    expect(session.createdAt).toMatch(STAMP);
    expect(session.title).toBe("Op North");
    expect(session.caseName).toBe("Op North");
    expect(Object.keys(session).slice(0, 8)).toEqual([
      "id", "title", "createdAt", "updatedAt", "pinned", "archived", "caseName", "workspaceName",
    ]);
    expect(Object.keys(session).at(-1)).toBe("auditLog");
    expect(session.monitorStreams).toEqual({ telegram: [], discord: [], openweb: [] });
    expect(session.telegram).toEqual({ authorized: false, username: null, monitoringActive: false, monitoredChats: [] });
  });
});

describe("normalizeSession", () => {
  it("loads a case with only id and title with every default", () => {
    const session = normalizeSession({ id: "c1", title: "Alpha" });
    expect(session).toMatchObject({
      id: "c1", title: "Alpha", caseName: "Alpha", pinned: false, archived: false,
      workspaceName: "Drovant Review Desk", activeTool: "select", nodes: [], edges: [],
      selectedNodeId: null, agentSource: null, scanTarget: "", activeMonitorPlatform: "telegram",
    });
    expect(session.updatedAt).toMatch(STAMP);
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ["a missing title", { id: "c" }, { title: "Case", caseName: "Case" }],
    ["an empty title, which stays empty", { id: "c", title: "" }, { title: "", caseName: "Case" }],
    ["a null title", { id: "c", title: null }, { title: "Case", caseName: "Case" }],
    ["a padded title, trimmed for the case name only", { id: "c", title: " X " }, { title: " X ", caseName: "X" }],
    ["a stored case name", { id: "c", title: "T", caseName: "Mine" }, { caseName: "Mine" }],
    ["agentSource hermes", { id: "c", agentSource: "hermes" }, { agentSource: "hermes" }],
    ["another agentSource", { id: "c", agentSource: "openai" }, { agentSource: null }],
    ["null lists and flags", { id: "c", edges: null, intelHits: null, pinned: null, archived: null, telegram: null },
      { edges: [], intelHits: [], pinned: false, archived: false, telegram: { authorized: false, username: null, monitoringActive: false, monitoredChats: [] } }],
    ["null texts", { id: "c", scanTarget: null, scanContext: null, hermesSessionId: null }, { scanTarget: "", scanContext: "", hermesSessionId: null }],
    ["an unknown key", { id: "c", futureField: { a: 1 } }, { futureField: { a: 1 } }],
    ["a stored object of streams, kept as it is", { id: "c", monitorStreams: { telegram: [] } }, { monitorStreams: { telegram: [] } }],
  ])("handles %s", (_, stored, expected) => {
    expect(normalizeSession(stored)).toMatchObject(expected);
  });

  it("places nodes without a position by index and labels nodes without data by id", () => {
    const session = normalizeSession({
      id: "c",
      nodes: [
        { id: "a" },
        { id: "b", position: { x: 5, y: 6 }, data: { label: "B" }, measured: { width: 10 } },
        { id: "c", position: null, data: null },
        { id: "d", position: null },
      ],
    });
    expect(session.nodes.map((n) => [n.id, n.position, n.data])).toEqual([
      ["a", { x: 80, y: 80 }, { label: "a" }],
      ["b", { x: 5, y: 6 }, { label: "B" }],
      ["c", { x: 144, y: 128 }, { label: "c" }],
      ["d", { x: 176, y: 152 }, { label: "d" }],
    ]);
    expect(session.nodes[1].measured).toEqual({ width: 10 });
  });

  it.each<[string, unknown]>([
    ["a case that is not an object", "text"],
    ["a title that is not text", { id: "c", title: 7 }],
    ["a node that is not an object", { id: "c", nodes: [{ id: "a" }, 3] }],
    ["nodes that are not a list", { id: "c", nodes: { a: 1 } }],
  ])("refuses %s rather than dropping data", (_, stored) => {
    expect(() => normalizeSession(stored)).toThrow();
  });
});

describe("odd stored records", () => {
  it("drops list entries that are not records, and texts that are not texts", () => {
    const session = normalizeSession({
      id: "c",
      edges: [null, "e", { id: "e1", source: "a", target: "b" }],
      agentPresences: [null],
      pendingOps: [1, { id: "p" }],
      auditLog: [[], { id: "a" }],
      commandLog: ["ok", null, 3],
      watchlist: [{}, "w"],
      telegram: { authorized: false, monitoredChats: [null, { id: "c1" }] },
      monitorStreams: { telegram: [null, { id: "s" }], discord: [], openweb: "odd", other: [0] },
      intelHits: "not a list",
    });
    expect(session.edges).toEqual([{ id: "e1", source: "a", target: "b" }]);
    expect(session.agentPresences).toEqual([]);
    expect(session.pendingOps).toEqual([{ id: "p" }]);
    expect(session.auditLog).toEqual([{ id: "a" }]);
    expect(session.commandLog).toEqual(["ok"]);
    expect(session.watchlist).toEqual(["w"]);
    expect(session.telegram.monitoredChats).toEqual([{ id: "c1" }]);
    expect(session.monitorStreams).toEqual({ telegram: [{ id: "s" }], discord: [], openweb: "odd", other: [] });
    expect(session.intelHits).toEqual([]);
  });

  it.each<[string, unknown, { x: number; y: number }]>([
    ["far off the canvas", { x: 1e308, y: -1e308 }, { x: POSITION_LIMIT, y: -POSITION_LIMIT }],
    ["not numbers", { x: "5", y: null }, { x: 80, y: 80 }],
    ["not finite", { x: Infinity, y: NaN }, { x: 80, y: 80 }],
    ["within range", { x: -250.5, y: 99_999 }, { x: -250.5, y: 99_999 }],
    ["not an object", "here", { x: 80, y: 80 }],
  ])("holds a stored position %s to the drawable range", (_name, position, expected) => {
    expect(normalizeSession({ id: "c", nodes: [{ id: "n", position, data: { label: "n" } }] }).nodes[0].position).toEqual(expected);
  });
});

describe("normalizeSessionMap", () => {
  it("gives false-like values of the map-level keys their defaults", () => {
    const map = normalizeSessionMap({
      c: { id: "c", auditLog: 0, agentPresences: "", pendingOps: false, telegram: false, monitorStreams: 0, activeMonitorPlatform: "" },
    });
    expect(map.c).toMatchObject({
      auditLog: [], agentPresences: [], pendingOps: [], activeMonitorPlatform: "telegram",
      monitorStreams: { telegram: [], discord: [], openweb: [] },
    });
  });

  it("keeps each case under its key, giving an id-less case its key as id", () => {
    const map = normalizeSessionMap({ k1: { title: "No id" }, k2: { id: "k2", title: "B" } });
    expect(Object.keys(map)).toEqual(["k1", "k2"]);
    expect(map.k1.id).toBe("k1");
  });
});

describe("pickActiveSessionId", () => {
  const map = normalizeSessionMap({
    a: { id: "a", archived: true },
    b: { id: "b" },
    c: { id: "c" },
  }) as SessionMap;
  const archived = normalizeSessionMap({ a: { id: "a", archived: true } }) as SessionMap;

  it.each<[string, SessionMap, string | null | undefined, string | null]>([
    ["a stored id that names a case", map, "c", "c"],
    ["a stored id of an archived case", map, "a", "a"],
    ["a stored id that names no case", map, "zzz", "b"],
    ["no stored id", map, null, "b"],
    ["an empty stored id", map, "", "b"],
    ["only archived cases", archived, null, null],
    ["an empty map", {}, "a", null],
  ])("%s", (_, sessions, stored, expected) => {
    expect(pickActiveSessionId(sessions, stored)).toBe(expected);
  });
});

describe("applyGraphStyle", () => {
  const session = {
    ...newInvestigationSession("x"),
    edges: [{ id: "e", source: "a", target: "b", data: { relationType: "correlated" } }],
  };

  it("restyles edges for the native style only", () => {
    expect(applyGraphStyle(session, "drovant").edges[0]).toMatchObject({ type: "signal", animated: true });
    expect(applyGraphStyle(session, "halo")).toBe(session);
  });
});

describe("cutText", () => {
  it.each<[string, number, string]>([
    ["short", 10, "short"],
    ["abcdef", 3, "abc"],
    ["ab😀cd", 3, "ab"],
    ["ab😀cd", 4, "ab😀"],
    ["😀", 1, ""],
  ])("cuts %j at %i units without splitting a character", (text, limit, expected) => {
    expect(cutText(text, limit)).toBe(expected);
  });
});
