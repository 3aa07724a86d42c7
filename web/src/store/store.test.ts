import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../native/bridge";
import { FakeBridge } from "../native/fake";
import { resetPersistence, type InvestigationSession } from "../session";
import { caseExportFileName, getActiveSession, initialState, useAppStore } from ".";
import { createAuthStore } from "../auth/store";
import "../canvas/changeRules";

let bridge: FakeBridge;
const pristine = useAppStore.getState();
const store = () => useAppStore.getState();
const active = () => getActiveSession(store())!;
const has = (map: object, key: string) => Object.prototype.hasOwnProperty.call(map, key);
const vaultSaves = () => bridge.callsOf("secure_vault_save").length;

function openCase(name = "Case A", patch: Partial<InvestigationSession> = {}): string {
  const id = store().createSession(name);
  store().updateActiveSession((s) => ({ ...s, ...patch }));
  return id;
}

beforeEach(async () => {
  vi.useFakeTimers();
  localStorage.clear();
  resetPersistence();
  useAppStore.setState({ ...pristine, ...initialState() }, true);
  bridge = new FakeBridge().on("secure_vault_save", () => null);
  setBridge(bridge);
  vi.spyOn(console, "info").mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  setBridge(null);
});

describe("executeCommand", () => {
  it("needs an open case and a non-empty command", async () => {
    expect(await store().executeCommand("scan")).toEqual({ message: "Create a session first to run commands.", success: false });
    openCase();
    expect(await store().executeCommand("   ")).toEqual({ message: "Enter a command.", success: false });
    expect(active().commandLog).toEqual([]);
  });

  it.each<[string, Partial<ReturnType<typeof store>>, string]>([
    ["Open SETTINGS then scan", { settingsOpen: true }, "Open settings"],
    ["scan telegram", { activeTab: "telegram" }, "Telegram tab opened."],
    ["go monaco", { theme: "monaco" }, "Monaco theme activated."],
    ["athens", { theme: "mykonos" }, "Mykonos theme activated."],
  ])("%j changes the desk and answers in the current language", async (text, expected, message) => {
    openCase();
    store().setActiveTab("canvas");
    const result = await store().executeCommand(text);
    expect(result).toEqual({ message, success: true });
    expect(store()).toMatchObject(expected);
  });

  it("logs an unknown command with the input exactly as typed", async () => {
    openCase();
    store().setLanguage("pt");
    const result = await store().executeCommand("  Scan Now?? /x".replace("Scan", "Skan"));
    expect(result.success).toBe(false);
    expect(result.message).toBe('Comando não reconhecido: "  Skan Now?? /x". Tente scan, correlate, ou generate brief.');
    expect(active().commandLog[0]).toBe(result.message);
  });

  it("watches a keyword in small letters, once", async () => {
    openCase();
    expect(await store().executeCommand('Watch Keyword "Send Photo"')).toEqual({ message: '"send photo" added to watchlist.', success: true });
    expect(await store().executeCommand("watch send photo")).toEqual({ message: '"send photo" is already on the watchlist.', success: false });
    expect(await store().executeCommand("watch keyword")).toMatchObject({ success: true });
    expect(active().watchlist).toEqual(["send photo", "keyword"]);
    expect(active().activeTool).toBe("watch");
    expect(active().commandLog).toEqual([
      '"keyword" added to watchlist.',
      '"send photo" is already on the watchlist.',
      '"send photo" added to watchlist.',
    ]);
  });

  it("refuses a blank watch keyword", async () => {
    openCase();
    expect(await store().executeCommand('watch ""')).toEqual({ message: 'Use: watch keyword "your keyword"', success: false });
    expect(store().runWatch("   ").success).toBe(false);
    expect(active().watchlist).toEqual([]);
  });

  it("runs the scan before a typed export when nothing is scanned, and answers even when it failed", async () => {
    openCase();
    const result = await store().executeCommand("export");
    expect(result).toEqual({ message: "Export preview opened.", success: true });
    expect(active().commandLog).toEqual(["Enter a scan target (@handle) or add Telegram chats to scan."]);
    expect(store().briefModalOpen).toBe(true);
  });

  it("opens the brief for the case the command started on, even when another case is opened meanwhile", async () => {
    const first = openCase("First");
    const second = store().createSession("Second");
    store().selectSession(first);
    const scan = vi.spyOn(store(), "runScan");
    let release!: () => void;
    scan.mockImplementation(() => new Promise((resolve) => (release = () => resolve({ message: "", success: false }))));
    useAppStore.setState({ runScan: scan });
    const pending = store().executeCommand("brief");
    store().selectSession(second);
    release();
    await pending;
    expect(store().sessions[first].activeTool).toBe("brief");
    expect(store().sessions[first].briefData).toMatchObject({ title: "Investigation memorandum · First" });
    expect(store().sessions[first].riskReview).toMatchObject({ score: 28 });
    expect(store().sessions[second].activeTool).toBe("select");
    expect(store().sessions[second].briefData).toBeNull();
    expect(store().briefModalOpen).toBe(false);
  });
});

describe("handleToolAction", () => {
  it.each<[string, string, boolean]>([
    ["brief", "Review brief opened.", true],
    ["export", "Export ready in preview.", true],
    ["watch", 'Use: watch keyword "your keyword"', true],
    ["select", "Selection tool active.", true],
    ["scan", "Enter a scan target (@handle) or add Telegram chats to scan.", false],
  ])("%s", async (tool, message, success) => {
    openCase();
    expect(await store().handleToolAction(tool as never)).toEqual({ message, success });
    // The brief is opened by both the brief and the export tool, and marks the brief tool.
    expect(active().activeTool).toBe(tool === "export" ? "brief" : tool);
    expect(active().commandLog.includes(message)).toBe(tool === "watch" || tool === "scan");
  });

  it("opens the brief without scanning", async () => {
    openCase();
    await store().handleToolAction("export");
    expect(active().commandLog).toEqual([]);
    expect(store().briefModalOpen).toBe(true);
  });
});

describe("case actions", () => {
  it("creates a case from a trimmed name, opens it and saves at once", async () => {
    expect(store().createSession("   ")).toBe("");
    expect(store().sessions).toEqual({});
    const id = store().createSession("  Op Harbor ");
    expect(store()).toMatchObject({ activeSessionId: id, activeTab: "canvas" });
    expect(active().title).toBe("Op Harbor");
    expect(active().auditLog.map((e) => [e.action, e.summary, e.actor])).toEqual([["case.created", "Case opened: Op Harbor", "analyst"]]);
    await vi.advanceTimersByTimeAsync(0);
    expect(vaultSaves()).toBe(1);
  });

  it("deletes the open case, leaving none open, and saves at once", async () => {
    const id = openCase();
    store().deleteSession(id);
    expect(store().activeSessionId).toBeNull();
    await vi.advanceTimersByTimeAsync(0);
    const last = bridge.callsOf("secure_vault_save").at(-1)!;
    expect(JSON.parse(last.args.payload as string)).toEqual({ sessions: {}, activeSessionId: null });
  });

  it("archives a pinned case, unpinning and closing it", () => {
    const id = openCase();
    store().togglePinSession(id);
    expect(active().pinned).toBe(true);
    store().archiveSession(id);
    expect(store().sessions[id]).toMatchObject({ archived: true, pinned: false });
    expect(store().activeSessionId).toBeNull();
  });

  it("renames with a trimmed, non-empty name only", () => {
    const id = openCase("Old");
    store().renameSession(id, "   ");
    store().renameSession("missing", "X");
    expect(active()).toMatchObject({ title: "Old", caseName: "Old" });
    store().renameSession(id, " New name ");
    expect(active()).toMatchObject({ title: "New name", caseName: "New name" });
  });

  it("selects without touching the case, and ignores unknown ids", () => {
    const first = openCase("First");
    store().createSession("Second");
    const stamp = store().sessions[first].updatedAt;
    vi.advanceTimersByTime(5);
    store().selectSession(first);
    store().selectSession("missing");
    expect(store().activeSessionId).toBe(first);
    expect(store().sessions[first].updatedAt).toBe(stamp);
  });

  it("changes only the case it names, leaving the others as they were", () => {
    const first = openCase("First");
    const second = store().createSession("Second");
    const untouched = store().sessions[second];
    store().updateSessionById(first, (s) => ({ ...s, scanTarget: "@x" }));
    store().updateSessionById("gone", (s) => ({ ...s, scanTarget: "@y" }));
    expect(store().sessions[first].scanTarget).toBe("@x");
    expect(store().sessions[second]).toBe(untouched);
  });

  it.each([
    ["Op  North   Star", "lumivane-op-north-star.json"],
    ["Caso Ágil/2", "lumivane-caso-ágil/2.json"],
    [" Lead", "lumivane--lead.json"],
  ])("names the export of %j %j", (title, name) => {
    expect(caseExportFileName(title)).toBe(name);
  });

  it("exports the case as indented JSON in table order", async () => {
    vi.useRealTimers();
    openCase("Op Export");
    let captured: Blob | undefined;
    URL.createObjectURL = vi.fn((blob: Blob) => ((captured = blob), "blob:x"));
    URL.revokeObjectURL = vi.fn();
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(() => undefined);
    store().exportSession(active().id);
    expect(click).toHaveBeenCalledOnce();
    const text = await new Promise<string>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as string);
      reader.readAsText(captured!);
    });
    expect(captured!.type).toBe("application/json");
    expect(text).toBe(JSON.stringify(active(), null, 2));
    expect(Object.keys(JSON.parse(text))[0]).toBe("id");
    expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:x");
  });

  it("says in the exported case's status line the name the shell gave the file, or why it failed", () => {
    URL.createObjectURL = vi.fn(() => "blob:x");
    URL.revokeObjectURL = vi.fn();
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(() => undefined);
    const first = openCase("Op North");
    const second = openCase("Op South");
    store().exportSession(first);
    store().exportSession(second);
    store().exportSession(first);
    const folder = "/home/ana/Downloads";

    // Reports come as the downloads end, in any order, matched by the name the page offered.
    store().caseExportFinished({ suggestedName: "lumivane-op-south.json", name: "lumivane-op-south.json", folder, error: null });
    store().caseExportFinished({ suggestedName: "lumivane-op-north.json", name: "lumivane-op-north (2).json", folder, error: null });
    store().setLanguage("pt");
    store().caseExportFinished({ suggestedName: "lumivane-op-north.json", name: null, folder: null, error: "disk full" });
    store().setLanguage("en");
    expect(store().sessions[second].commandLog).toEqual([`Case exported as lumivane-op-south.json in ${folder}.`]);
    expect(store().sessions[first].commandLog).toEqual([
      "Falha ao exportar o caso: disk full",
      `Case exported as lumivane-op-north (2).json in ${folder}.`,
    ]);

    // Nothing waits any more: a stray or malformed report changes nothing.
    store().caseExportFinished({ suggestedName: "lumivane-op-north.json", name: "x.json", folder });
    store().caseExportFinished(null);
    expect(store().sessions[first].commandLog).toHaveLength(2);
    expect(store().pendingExports).toEqual([]);
  });

  it("a report whose name the shell changed goes to the oldest export; a deleted case receives nothing", () => {
    URL.createObjectURL = vi.fn(() => "blob:x");
    URL.revokeObjectURL = vi.fn();
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(() => undefined);
    const gone = openCase("Gone");
    const kept = openCase("Kept");
    store().exportSession(gone);
    store().exportSession(kept);
    store().deleteSession(gone);
    store().caseExportFinished({ suggestedName: "renamed.json", name: "renamed.json", folder: "/d" });
    store().caseExportFinished({ suggestedName: "renamed.json", name: "renamed (2).json", folder: "/d" });
    expect(store().sessions[kept].commandLog).toEqual(["Case exported as renamed (2).json in /d."]);
    expect(has(store().sessions, gone)).toBe(false);
  });
});

describe("logs", () => {
  it("keep the newest 8 command lines and 500 audit entries", async () => {
    openCase();
    for (let i = 0; i < 9; i++) await store().executeCommand(`nonsense ${i}`);
    expect(active().commandLog).toHaveLength(8);
    expect(active().commandLog[0]).toContain("nonsense 8");
    expect(active().commandLog.at(-1)).toContain("nonsense 1");

    const { appendAudit } = await import(".");
    let session = active();
    for (let i = 0; i < 501; i++) session = appendAudit(session, "x", `entry ${i}`);
    expect(session.auditLog).toHaveLength(500);
    expect(session.auditLog[0].summary).toBe("entry 500");
    expect(session.auditLog.at(-1)!.summary).toBe("entry 1");
  });
});

describe("graph edits", () => {
  const node = (id: string, x = 0, y = 0) => ({ id, type: "account", position: { x, y }, data: { label: id } });

  it("connects two nodes once, whatever the handles of either graph style", () => {
    openCase("G", { nodes: [node("a"), node("b")], activeTool: "scan" });
    store().onConnect({ source: "a", target: "b" });
    store().onConnect({ source: "a", target: "b" });
    store().onConnect({ source: "a", target: "b", sourceHandle: "out", targetHandle: "in" });
    store().onConnect({ source: "a" });
    expect(active().edges).toEqual([
      { id: "manual-a-b", source: "a", target: "b", type: "signal", animated: true, data: { relationType: "observed" } },
    ]);
    expect(active().activeTool).toBe("select");
  });

  it("publishes and saves nothing for widget changes on nodes the case lacks", async () => {
    openCase("G", { nodes: [node("a")] });
    await vi.advanceTimersByTimeAsync(1000);
    const before = store().sessions;
    const saves = vaultSaves();
    store().onNodesChange([
      { type: "position", id: "provisional", position: { x: 1, y: 1 } },
      { type: "select", id: "ghost", selected: true },
    ]);
    store().onEdgesChange([{ type: "remove", id: "nope" }]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(store().sessions).toBe(before);
    expect(vaultSaves()).toBe(saves);

    store().onNodesChange([{ type: "dimensions", id: "a", dimensions: { width: 120, height: 40 } }]);
    await vi.advanceTimersByTimeAsync(300);
    expect(active().nodes[0].measured).toEqual({ width: 120, height: 40 });
    expect(vaultSaves()).toBe(saves + 1);
  });

  it("removes a node with its edges and selection", () => {
    openCase("G", {
      nodes: [node("a"), node("b"), node("c")],
      edges: [
        { id: "1", source: "a", target: "b" },
        { id: "2", source: "c", target: "a" },
        { id: "3", source: "b", target: "c" },
      ],
      selectedNodeId: "a",
    });
    store().removeGraphNode("a");
    expect(active().nodes.map((n) => n.id)).toEqual(["b", "c"]);
    expect(active().edges.map((e) => e.id)).toEqual(["3"]);
    expect(active().selectedNodeId).toBeNull();
  });

  it("lays out nodes stacked at the origin, and nothing else", () => {
    openCase("G", { nodes: [node("a"), node("b"), node("c"), node("d"), node("e")] });
    store().ensureHaloLayout();
    expect(active().nodes.map((n) => n.position)).toEqual([
      { x: 100, y: 90 }, { x: 280, y: 90 }, { x: 460, y: 90 }, { x: 640, y: 90 }, { x: 100, y: 220 },
    ]);
    store().updateActiveSession((s) => ({ ...s, nodes: [node("a"), node("b", 3, 0)] }));
    const before = active();
    store().ensureHaloLayout();
    expect(active()).toBe(before);
  });

  it("holds the scan target as typed, so the field can be emptied, and keeps the context on blanks", () => {
    openCase();
    store().setScanTarget(" @lead ", " ctx ");
    expect(active()).toMatchObject({ scanTarget: " @lead ", scanContext: "ctx" });
    store().setScanTarget("@", "");
    store().setScanTarget("", "");
    expect(active()).toMatchObject({ scanTarget: "", scanContext: "ctx" });
  });

  it("restyles and stamps the open case when the graph style changes", () => {
    openCase("G", { edges: [{ id: "e", source: "a", target: "b", data: { relationType: "correlated" } }] });
    const stamp = active().updatedAt;
    vi.advanceTimersByTime(5);
    store().setGraphStyle("drovant");
    expect(active().edges[0]).toMatchObject({ type: "signal", animated: true });
    expect(active().updatedAt > stamp).toBe(true);
    expect(JSON.parse(localStorage.getItem("lumivane-settings")!)).toMatchObject({ graphStyle: "drovant" });
  });
});

describe("settings at store creation", () => {
  it("opens a stored Mykonos theme as DROVANT", async () => {
    localStorage.setItem("lumivane-settings", '{"theme":"mykonos","language":"pt","graphStyle":"x"}');
    expect(initialState()).toMatchObject({ theme: "drovant", language: "pt", graphStyle: "halo", sidebarCollapsed: false });
  });
});

describe("hydrateSessions", () => {
  it("opens the stored active case, else the first one not archived", async () => {
    bridge.on("secure_vault_load", () => ({
      sessions: { a: { id: "a", archived: true }, b: { id: "b", title: "B" } },
      activeSessionId: "gone",
    }));
    await store().hydrateSessions();
    expect(Object.keys(store().sessions)).toEqual(["a", "b"]);
    expect(store().activeSessionId).toBe("b");
    await vi.advanceTimersByTimeAsync(1000);
    expect(vaultSaves()).toBe(0);
  });

  it("drops stored entries that are not records, so removing a node through the widget still works", async () => {
    const at = { x: 1, y: 1 };
    bridge.on("secure_vault_load", () => ({
      sessions: {
        a: {
          id: "a",
          nodes: [{ id: "n1", position: at, data: { label: "1" } }, { id: "n2", position: at, data: { label: "2" } }],
          edges: [null, 7, { id: "e", source: "n1", target: "n2" }],
          intelHits: [null],
          chatMessages: ["x", { id: "m", role: "user", content: "hi", timestamp: "t" }],
        },
      },
      activeSessionId: "a",
    }));
    await store().hydrateSessions();
    expect(active().edges.map((e) => e.id)).toEqual(["e"]);
    store().onNodesChange([{ type: "remove", id: "n1" }]);
    expect(active().nodes.map((n) => n.id)).toEqual(["n2"]);
    expect(active().edges).toEqual([]);
    expect(active().intelHits).toEqual([]);
    expect(active().chatMessages.map((m) => m.id)).toEqual(["m"]);
  });

  it("reports a workspace it cannot read, and never saves over it until it can", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    let stored: unknown = { sessions: { bad: { id: "bad", title: 42 } }, activeSessionId: null };
    bridge.on("secure_vault_load", () => stored);
    await store().hydrateSessions();
    expect(store().sessions).toEqual({});
    expect(errors.mock.calls.some((args) => String(args[0]).startsWith("[Lumivane] secureVaultLoad failed:"))).toBe(true);

    const created = store().createSession("While unreadable");
    await vi.advanceTimersByTimeAsync(0);
    expect(vaultSaves()).toBe(0);
    expect(localStorage.getItem("lumivane-sessions")).toBeNull();
    expect(store().unsavedReason).toMatch(/stored sessions|title/i);
    expect(store().sessions[created].title).toBe("While unreadable");

    stored = { sessions: { old: { id: "old", title: "Stored", updatedAt: "2026-01-01T00:00:00.000Z" } }, activeSessionId: "old" };
    store().renameSession(created, "Renamed");
    await vi.advanceTimersByTimeAsync(300);
    expect(vaultSaves()).toBe(1);
    expect(Object.keys(store().sessions).sort()).toEqual([created, "old"].sort());
    expect(store().unsavedReason).toBeNull();
  });

  it("keeps a case the vault refuses in memory, never in local storage, until sign-out forgets it", async () => {
    bridge.on("secure_vault_save", () => {
      throw "database or disk is full";
    });
    const id = openCase("Refused evidence");
    store().setScanTarget("@witness_refused");
    await vi.advanceTimersByTimeAsync(300);
    expect(store().unsavedReason).toBe("database or disk is full");
    expect(active().scanTarget).toBe("@witness_refused");
    const stored = Object.keys(localStorage).map((key) => localStorage.getItem(key)).join("\n");
    expect(stored).not.toContain("witness_refused");
    expect(stored).not.toContain("Refused evidence");

    store().clearSessions();
    expect(store().unsavedReason).toBeNull();
    const calls = vaultSaves();
    await vi.advanceTimersByTimeAsync(60000);
    expect(vaultSaves()).toBe(calls); // no retry over a signed-out store
    expect(store().sessions[id]).toBeUndefined();
  });
});

describe("sign-out", () => {
  it("never retries, reports or writes a save of the signed-out workspace, even for a change made during sign-out", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    let signedIn = true;
    let finishLogout: () => void = () => undefined;
    const answers: (() => void)[] = [];
    bridge
      .on("secure_auth_login", () => {
        signedIn = true;
        return { user: { id: "u-2", name: "Bea", email: "bea@example.org", role: "analyst", createdAt: "2026-01-01" }, token: "t" };
      })
      .on("secure_auth_logout", () => new Promise<null>((resolve) => (finishLogout = () => { signedIn = false; resolve(null); })))
      .on("secure_vault_load", () => ({ sessions: { next: { id: "next", title: "Next analyst's case" } }, activeSessionId: "next" }))
      .on("secure_vault_save", () => {
        // The shell answers each save when the test says, and refuses it once the analyst is out.
        return new Promise<null>((resolve, reject) => answers.push(() => (signedIn ? resolve(null) : reject("not signed in"))));
      });
    const answerAll = async () => {
      await vi.advanceTimersByTimeAsync(0);
      answers.splice(0).forEach((answer) => answer());
      await vi.advanceTimersByTimeAsync(0);
    };
    const auth = createAuthStore({
      liveEventsReleased: async () => undefined,
      migrateLegacyStorage: async () => undefined,
      hydrateSessions: () => store().hydrateSessions(),
      flushSessions: () => store().flushSessions(),
      resumeSessions: () => store().resumeSessions(),
      clearSessions: () => store().clearSessions(),
    });
    const id = openCase("Leaving case");
    await answerAll();

    const out = auth.getState().logout();
    await answerAll(); // the save before sign-out went through
    // A command's answer lands while the host signs out (live batches no longer do: the shell
    // holds them for the next sign-in), and its save is sent before sign-out ends.
    store().updateSessionsById(new Map([[id, (s: InvestigationSession) => ({ ...s, scanTarget: "@late_answer" })]]));
    await vi.advanceTimersByTimeAsync(300);
    finishLogout();
    await out;
    await answerAll();
    const sentAtSignOut = vaultSaves();

    for (let i = 0; i < 12; i += 1) {
      await vi.advanceTimersByTimeAsync(10000);
      await answerAll();
    }
    expect(vaultSaves()).toBe(sentAtSignOut);
    expect(store().unsavedReason).toBeNull();

    expect((await auth.getState().login("bea@example.org", "passcode 123")).ok).toBe(true);
    store().renameSession("next", "Renamed by Bea");
    for (let i = 0; i < 12; i += 1) {
      await vi.advanceTimersByTimeAsync(10000);
      await answerAll();
    }
    const afterSignIn = bridge.callsOf("secure_vault_save").slice(sentAtSignOut).map((c) => c.args.payload as string);
    expect(afterSignIn.length).toBeGreaterThan(0);
    for (const payload of afterSignIn) expect(payload).not.toContain("Leaving case");
    expect(store().unsavedReason).toBeNull();
  });
});

/**
 * A workspace database another program holds: every load and save waits until the test answers
 * it, refused while the database is held, and a save replaces what `stored()` reads.
 */
function heldDatabase(initial: { sessions: Record<string, object>; activeSessionId: string | null }) {
  let disk = JSON.parse(JSON.stringify(initial)) as typeof initial;
  let held = true;
  const waiting: { kind: "load" | "save"; answer: () => void }[] = [];
  const wait = (kind: "load" | "save", result: () => unknown) =>
    new Promise((resolve, reject) => waiting.push({ kind, answer: () => (held ? reject("database is locked") : resolve(result())) }));
  bridge
    .on("secure_vault_load", () => wait("load", () => JSON.parse(JSON.stringify(disk))))
    .on("secure_vault_save", (args) => wait("save", () => ((disk = JSON.parse(args.payload as string)), null)));
  return {
    release: () => (held = false),
    waiting: () => waiting.map((w) => w.kind),
    stored: () => Object.values(disk.sessions).map((s) => (s as { title: string }).title).sort(),
    /** Answers the oldest call of that kind, or the `nth` after it. */
    async answer(kind: "load" | "save", nth = 0) {
      const at = waiting.map((w, i) => (w.kind === kind ? i : -1)).filter((i) => i >= 0)[nth];
      expect(at, `a ${kind} waits`).toBeDefined();
      waiting.splice(at, 1)[0].answer();
      await vi.advanceTimersByTimeAsync(0);
    },
    /** Answers everything, in the order asked, until nothing more comes for a minute. */
    async drain() {
      for (let quiet = 0; quiet < 60; ) {
        if (waiting.length === 0) {
          await vi.advanceTimersByTimeAsync(1000);
          quiet += 1;
        } else {
          waiting.shift()!.answer();
          await vi.advanceTimersByTimeAsync(0);
          quiet = 0;
        }
      }
    },
  };
}

describe("after a failed load", () => {
  const stored = {
    sessions: {
      s1: { id: "s1", title: "Harbour", updatedAt: "2026-01-01T00:00:00.000Z" },
      s2: { id: "s2", title: "Pier", updatedAt: "2026-01-02T00:00:00.000Z" },
    },
    activeSessionId: "s1",
  };
  const titles = () => Object.values(store().sessions).map((s) => s.title).sort();

  async function unreadWorkspace() {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const db = heldDatabase(stored);
    const hydrating = store().hydrateSessions();
    await db.answer("load");
    await hydrating;
    expect(store().workspaceUnread).toBe("database is locked");
    return db;
  }

  it("a case created and deleted while its first save waits for the database stays deleted", async () => {
    const db = await unreadWorkspace();
    const id = store().createSession("Fleeting");
    await vi.advanceTimersByTimeAsync(0);
    store().deleteSession(id);
    db.release();
    await db.drain();
    expect(titles()).toEqual(["Harbour", "Pier"]);
    expect(db.stored()).toEqual(["Harbour", "Pier"]);
  });

  // Try again reads the stored cases while a save made before that read is offered again; the
  // analyst deletes a stored case between the two reads' answers, whichever answers first.
  it.each<[string, number]>([
    ["Try again's read answers first", 0],
    ["the older save's read answers first", 1],
  ])("a stored case deleted while an older save is retried stays deleted (%s)", async (_, first) => {
    const db = await unreadWorkspace();
    const created = store().createSession("Notes");
    await db.answer("load"); // the save's read is refused: it is offered again later
    expect(store().unsavedReason).toBe("database is locked");
    void store().retryWorkspaceLoad(); // Try again, queued behind the held database
    await vi.advanceTimersByTimeAsync(2000); // the refused save is offered again: it reads first
    expect(db.waiting()).toEqual(["load", "load"]); // Try again's, then the save's
    db.release();
    await db.answer("load", first);
    expect(titles()).toEqual(["Harbour", "Notes", "Pier"]);
    store().deleteSession("s1");
    await db.drain();
    store().renameSession(created, "Notes, renamed");
    await db.drain();
    expect(titles()).toEqual(["Notes, renamed", "Pier"]);
    expect(db.stored()).toEqual(["Notes, renamed", "Pier"]);
  });

  it("once Try again has read the cases, a refused save goes out at once and its notice clears", async () => {
    const db = await unreadWorkspace();
    store().createSession("Notes");
    await db.answer("load");
    expect(store().unsavedReason).toBe("database is locked");
    db.release();
    const retry = store().retryWorkspaceLoad();
    await db.answer("load");
    await retry;
    expect(db.waiting()).toEqual(["load"]); // the save reads again before it writes
    await db.answer("load");
    await db.answer("save");
    expect(store().unsavedReason).toBeNull();
    expect(db.stored()).toEqual(["Harbour", "Notes", "Pier"]);
  });

  it("a sign-out with no change made while the cases are unread saves nothing and is not refused", async () => {
    const db = await unreadWorkspace();
    expect(await store().flushSessions()).toBeNull();
    expect(db.waiting()).toEqual([]);
    expect(store().unsavedReason).toBeNull();
  });
});

describe("a sign-out whose last save is refused", () => {
  it("saves, after Stay, the reply that landed while the analyst chose", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    let refusal: string | null = "database is locked";
    bridge.on("secure_vault_save", () => {
      if (refusal !== null) throw refusal;
      return null;
    });
    const id = openCase("Harbour");
    await vi.advanceTimersByTimeAsync(300);
    expect(await store().flushSessions()).toBe("database is locked");
    store().updateSessionsById(new Map([[id, (s: InvestigationSession) => ({ ...s, scanTarget: "@the_reply" })]]));
    await vi.advanceTimersByTimeAsync(10000);
    refusal = null;
    store().resumeSessions();
    await vi.advanceTimersByTimeAsync(10000);
    const last = bridge.callsOf("secure_vault_save").at(-1)!.args.payload as string;
    expect(JSON.parse(last).sessions[id].scanTarget).toBe("@the_reply");
    expect(store().unsavedReason).toBeNull();
  });
});
