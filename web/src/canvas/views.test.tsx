import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CanvasNode } from "../graph";
import { en, getDictionary, translate } from "../i18n";
import { resetPersistence, type AgentPresence, type InvestigationSession } from "../session";
import { getActiveSession, initialState, useAppStore } from "../store";
import { installDomShims, installVaultBridge } from "../test/views";
import { InvestigationView } from "./InvestigationView";
import { sameNodeView } from "./NodeShell";
import type { FakeBridge } from "../native/fake";

const pristine = useAppStore.getState();
const store = () => useAppStore.getState();
const active = () => getActiveSession(store())!;
let bridge: FakeBridge;

function openCase(patch: Partial<InvestigationSession> = {}): string {
  const id = store().createSession("Case");
  store().updateActiveSession((s) => ({ ...s, ...patch }));
  return id;
}

const account = (id: string, x = 0, y = 0): CanvasNode => ({ id, type: "account", position: { x, y }, data: { label: id, platform: "x", risk: "medium", signals: 1 } });
const presence = (patch: Partial<AgentPresence>): AgentPresence => ({
  id: "p1", agent: "hermes", status: "acting", stage: "Tracing", detail: "Detail", position: { x: 0, y: 0 }, relatedNodeIds: ["a"], startedAt: "2026-01-01T00:00:00.000Z", ...patch,
});

beforeEach(() => {
  installDomShims();
  localStorage.clear();
  resetPersistence();
  useAppStore.setState({ ...pristine, ...initialState(), graphStyle: "drovant" }, true);
  bridge = installVaultBridge();
  vi.spyOn(console, "info").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const tool = (name: string) => screen.getByRole("button", { name });

describe("investigation view panels", () => {
  it("a new case: Correlate, Brief and Export disabled; edit tools disabled, no accept; chat empty state with two chips", () => {
    openCase();
    render(<InvestigationView />);
    expect([en.tools.scan, en.tools.watch, en.tools.correlate, en.tools.brief, en.tools.export].map((n) => (tool(n) as HTMLButtonElement).disabled)).toEqual([false, false, true, true, true]);
    expect((tool(en.canvas.deleteNode) as HTMLButtonElement).disabled).toBe(true);
    expect((tool(en.canvas.attachAgent) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByText(/pending/)).toBeNull();
    expect(screen.getByText(en.chat.emptyTitle)).toBeInTheDocument();
    expect(screen.getByText(en.commandBar.suggestions[0])).toBeInTheDocument();
    expect(screen.queryByText(en.commandBar.suggestions[2])).toBeNull();
    expect(screen.getByText(en.canvas.emptyTitle)).toBeInTheDocument();
  });

  it("one stream event enables every tool; pending operations are counted on the accept button", () => {
    const op = (status: string) => ({ id: status + Math.random(), type: "connect", label: "", reason: "", agentId: "h", status });
    openCase({
      monitorStreams: { telegram: [{ id: "e", platform: "telegram", chatId: "c", chatTitle: "t", senderId: null, senderName: null, text: "", observedAt: "", signals: [], graphNodeId: null }], discord: [], openweb: [] },
      pendingOps: [op("pending"), op("accepted"), op("pending")] as never,
    });
    render(<InvestigationView />);
    expect([en.tools.correlate, en.tools.brief, en.tools.export].every((n) => !(tool(n) as HTMLButtonElement).disabled)).toBe(true);
    expect(tool("Accept 2 pending")).toBeInTheDocument();
  });

  it("the scan target field can be emptied", () => {
    openCase({ scanTarget: "@a" });
    render(<InvestigationView />);
    const input = screen.getByPlaceholderText("@handle");
    fireEvent.change(input, { target: { value: "" } });
    expect(active().scanTarget).toBe("");
    expect((input as HTMLInputElement).value).toBe("");
  });

  it("sends a line as typed, clears the input at once, and sends nothing blank or while the agent runs", async () => {
    openCase();
    const send = vi.fn(async () => undefined);
    useAppStore.setState({ sendChatMessage: send });
    render(<InvestigationView />);
    const input = screen.getByPlaceholderText(en.chat.placeholder) as HTMLInputElement;
    fireEvent.change(input, { target: { value: "   " } });
    expect((screen.getByRole("button", { name: en.chat.send }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.submit(input.closest("form")!);
    fireEvent.change(input, { target: { value: " hi " } });
    await act(async () => fireEvent.submit(input.closest("form")!));
    expect(send.mock.calls).toEqual([[" hi "]]);
    expect(input.value).toBe("");
    act(() => useAppStore.setState({ agentRunning: true }));
    expect(input.disabled).toBe(true);
    expect(screen.getByText(en.agent.running)).toBeInTheDocument();
    expect((tool(en.tools.scan) as HTMLButtonElement).disabled).toBe(false);
  });

  it("the node card opens for a selected stored node, lists its tasks, and its backdrop closes it with the node still selected", () => {
    openCase({ nodes: [account("a")], selectedNodeId: "a", agentPresences: [presence({}), presence({ id: "p2", status: "complete", stage: "Done" })] });
    render(<InvestigationView />);
    const card = screen.getByRole("dialog");
    expect(within(card).getByText("Tracing")).toBeInTheDocument();
    expect(within(card).queryByText("Done")).toBeNull();
    const tasks = ["correlate-links", "brief-evidence", "sustained-monitor"] as const;
    expect(within(card).getAllByRole("button").filter((b) => b.classList.contains("node-detail-task-btn")).map((b) => b.firstChild?.textContent)).toEqual(tasks.map((t) => en.nodeDetail.tasks[t].title));
    fireEvent.click(card);
    expect(active().selectedNodeId).toBe("a");
    fireEvent.click(card.parentElement!);
    expect(screen.queryByRole("dialog")).toBeNull();
    // The edit bar acts on the node the closed card showed; a click on it opens the card again.
    expect(active().selectedNodeId).toBe("a");
    expect((tool(en.canvas.attachAgent) as HTMLButtonElement).disabled).toBe(false);
    act(() => store().setSelectedNodeId("a"));
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: en.settings.close }));
    fireEvent.click(tool(en.canvas.deleteNode));
    expect(active()).toMatchObject({ nodes: [], selectedNodeId: null });
  });

  it("a case opened with a stored selection shows the node selected, its card closed until the node is clicked", () => {
    const first = openCase({ nodes: [account("a")], selectedNodeId: "a" });
    store().createSession("Other");
    render(<InvestigationView />);
    act(() => store().selectSession(first));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect((tool(en.canvas.deleteNode) as HTMLButtonElement).disabled).toBe(false);
    act(() => store().setSelectedNodeId("a"));
    expect(screen.getByRole("dialog")).toBeInTheDocument();
  });

  it("the cards keep Tab inside, and Escape closes the topmost card first", () => {
    openCase({ nodes: [account("a")], selectedNodeId: "a", agentPresences: [presence({})], activePresenceId: "p1" });
    render(<InvestigationView />);
    const [nodeCard, stageCard] = screen.getAllByRole("dialog");
    expect(stageCard).toContainElement(document.activeElement as HTMLElement);
    const items = within(stageCard).getAllByRole("button");
    items.at(-1)!.focus();
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(document.activeElement).toBe(items[0]);
    fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(items.at(-1));
    // Focus sent behind the card (a script, the chat field) is brought back.
    act(() => screen.getByPlaceholderText(en.chat.placeholder).focus());
    expect(stageCard).toContainElement(document.activeElement as HTMLElement);

    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(active()).toMatchObject({ activePresenceId: null, selectedNodeId: "a" });
    expect(screen.getAllByRole("dialog")).toEqual([nodeCard]);
    expect(nodeCard).toContainElement(document.activeElement as HTMLElement);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(active().selectedNodeId).toBe("a");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a stage card that opens by itself while the analyst types leaves the chat field its focus and text", () => {
    openCase();
    render(<InvestigationView />);
    const input = screen.getByPlaceholderText(en.chat.placeholder) as HTMLInputElement;
    input.focus();
    fireEvent.change(input, { target: { value: "who runs @lia" } });
    act(() => store().updateActiveSession((s) => ({ ...s, agentPresences: [presence({})], activePresenceId: "p1" })));
    const card = screen.getByRole("dialog");
    expect(document.activeElement).toBe(input);
    // Tab reaches the card; Escape closes it and the analyst is back in the field, text intact.
    fireEvent.keyDown(input, { key: "Tab" });
    expect(card).toContainElement(document.activeElement as HTMLElement);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(input);
    expect(input.value).toBe("who runs @lia");
  });

  it("a selected id that names no stored node opens no card but enables Delete node and Attach Hermes", () => {
    openCase({ selectedNodeId: "tg-provisional" });
    render(<InvestigationView />);
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(tool(en.canvas.attachAgent));
    expect(active().agentPresences[0].relatedNodeIds).toEqual(["tg-provisional"]);
  });

  it.each([
    ["waiting_review", [en.agent.dismiss, en.agent.acceptStage]],
    ["acting", [en.agent.dismiss]],
  ])("the stage card of a %s presence offers %j", (status, buttons) => {
    openCase({ agentPresences: [presence({ status, recommendations: ["Do this"] })], activePresenceId: "p1" });
    render(<InvestigationView />);
    const card = screen.getByRole("dialog");
    expect(within(card).getByText(`hermes · ${status.replace("_", " ")}`)).toBeInTheDocument();
    expect(within(card).getByText("Do this")).toBeInTheDocument();
    expect(within(card).getAllByRole("button").map((b) => b.textContent).filter((t) => t !== "")).toEqual(buttons);
    fireEvent.click(within(card).getByText(buttons.at(-1)!));
    expect(active().activePresenceId).toBeNull();
    expect(active().agentPresences).toHaveLength(status === "waiting_review" ? 0 : 1);
  });

  it("the risk card lists four indicators and folds away", () => {
    openCase({ riskReview: { score: 72, confidence: "high", groomingIndicators: ["i1", "i2", "i3", "i4", "i5", "i6"] } });
    render(<InvestigationView />);
    expect(screen.getByText("i4")).toBeInTheDocument();
    expect(screen.queryByText("i5")).toBeNull();
    expect(screen.getByText(`${en.riskReview.confidence}: ${en.confidence.high}`)).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { expanded: true }));
    expect(screen.queryByText(en.riskReview.humanReview)).toBeNull();
  });
});

describe("node views", () => {
  const base = { id: "a", data: { label: "a" }, selected: false, positionAbsoluteX: 0, positionAbsoluteY: 0, width: 160, height: 70, dragging: false };
  it.each([
    ["a move", { positionAbsoluteX: 16, positionAbsoluteY: 32 }, true],
    ["a measured size", { width: 200, height: 80 }, true],
    ["a drag", { dragging: true }, true],
    ["new data, even equal", { data: { label: "a" } }, false],
    ["a selection", { selected: true }, false],
    ["another id", { id: "b" }, false],
  ])("after %s, the view counts as unchanged: %s", (_, change, same) => expect(sameNodeView(base, { ...base, ...change })).toBe(same));
});

describe("the graph views stay up with records of any shape", () => {
  const hostile = [
    { id: "ok", type: "telegram", position: { x: 10, y: 10 }, data: { label: "fine", risk: "high", isNew: true, fullText: "watch me" } },
    { id: "c", type: "constructor", position: { x: NaN, y: 1 }, data: { label: { $$typeof: "x" } } },
    { id: "g", type: "group", position: null, data: null },
    { id: "k", type: "keyword", data: { label: ["x"], keywords: "not a list", count: {} } },
    { id: "p", type: "platform", position: { x: 1, y: 2 }, data: { link: 5, migration: "yes" } },
    { id: 7, type: "account" },
    null,
    "node",
  ];
  const edges = [
    { id: "e1", source: "ok", target: "c", style: { stroke: "url(https://evil/x)" }, label: { a: 1 } },
    { id: "e2", source: "ok", target: "ghost" },
    { id: "e3", source: "g", target: "k", sourceHandle: "out", targetHandle: "in", data: { relationType: "migration" } },
    { id: 4 },
  ];

  it.each(["drovant", "halo"] as const)("%s draws and keeps the case viewable", (style) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    useAppStore.setState({ graphStyle: style });
    openCase({ nodes: hostile as never, edges: edges as never, watchlist: ["watch"] });
    const { container } = render(<InvestigationView />);
    expect(screen.queryByText("Something went wrong loading this view")).toBeNull();
    expect(container.querySelector(".react-flow")).not.toBeNull();
    expect(container.innerHTML).not.toContain("evil");
    expect(container.querySelectorAll(".react-flow__node").length).toBe(style === "halo" ? 1 : 5);
    expect(errors.mock.calls.filter((c) => String(c[0]).includes("[Lumivane]"))).toEqual([]);
  });
});

describe("edge names", () => {
  // The widget draws an edge once it has measured both nodes: jsdom measures nothing, so each
  // observed element is reported at once, at a card's size.
  beforeEach(() => {
    vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockReturnValue(160);
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(70);
    vi.stubGlobal("ResizeObserver", class {
      constructor(private readonly report: ResizeObserverCallback) {}
      observe(target: Element) {
        this.report([{ target } as ResizeObserverEntry], this as unknown as ResizeObserver);
      }
      unobserve() {}
      disconnect() {}
    });
    vi.stubGlobal("DOMMatrixReadOnly", class {
      m22 = 1;
    });
  });
  afterEach(() => vi.unstubAllGlobals());
  const tg = (id: string, label: string, x: number): CanvasNode => ({ id, type: "telegram", position: { x, y: 0 }, data: { label, signals: 0 } });
  const nodes = [tg("tg-marco", "Marco", 0), tg("tg-rtl", "\u202Egnp.exe Lia", 300), tg("tg-plain", "", 600)];
  const edges = [
    { id: "e1", source: "tg-marco", target: "tg-rtl", type: "signal" },
    { id: "e2", source: "tg-rtl", target: "tg-plain", type: "signal" },
  ];
  const isolated = (text: string) => `\u2068${text}\u2069`;

  it.each([
    ["drovant", "en", "Link from {a} to {b}", "Telegram message"],
    ["halo", "en", "Link from {a} to {b}", "Telegram message"],
    ["drovant", "pt", "Ligação de {a} para {b}", "Mensagem Telegram"],
    ["halo", "pt", "Ligação de {a} para {b}", "Mensagem Telegram"],
  ] as const)("%s, %s: an edge is named after the labels of the nodes it joins, each isolated", (style, language, form, kind) => {
    useAppStore.setState({ graphStyle: style });
    store().setLanguage(language);
    openCase({ nodes, edges: edges as never });
    const { container } = render(<InvestigationView />);
    const name = (id: string) => container.querySelector(`.react-flow__edge[data-id="${id}"]`)?.getAttribute("aria-label");
    const named = (a: string, b: string) => form.replace("{a}", isolated(a)).replace("{b}", isolated(b));
    // An override in a label acts only inside its isolate; a node without a label goes by its kind.
    expect([name("e1"), name("e2")]).toEqual([named("Marco", "\u202Bgnp.exe Lia"), named("\u202Bgnp.exe Lia", kind)]);
  });

  it.each([
    ["drovant", "en"],
    ["halo", "en"],
    ["drovant", "pt"],
    ["halo", "pt"],
  ] as const)("%s, %s: the widget's own screen-reader texts are the dictionary's", async (style, language) => {
    useAppStore.setState({ graphStyle: style });
    store().setLanguage(language);
    openCase({ nodes, edges: edges as never });
    const { container } = render(<InvestigationView />);
    const w = getDictionary(language).canvas.widget;
    const all = (selector: string, attribute: string) => [...new Set([...container.querySelectorAll(selector)].map((e) => e.getAttribute(attribute)))];
    const text = (selector: string) => container.querySelector(selector)?.textContent;
    expect(all(".react-flow__node", "aria-roledescription")).toEqual([w.nodeRole]);
    expect(all(".react-flow__edge", "aria-roledescription")).toEqual([w.edgeRole]);
    expect([text("[id^='react-flow__node-desc']"), text("[id^='react-flow__edge-desc']")]).toEqual([w.nodeHelp, w.edgeHelp]);
    expect(all(".react-flow__controls", "aria-label")).toEqual([w.controls]);
    expect(all(".react-flow__controls button", "aria-label")).toEqual([w.zoomIn, w.zoomOut, w.fitView]);
    await vi.waitFor(() => expect(text(".react-flow__minimap title")).toBe(w.minimap));

    // A selected node moved from the keyboard is announced in the display language.
    act(() => store().updateActiveSession((s) => ({ ...s, selectedNodeId: "tg-marco" })));
    const node = container.querySelector(".react-flow__node[data-id='tg-marco']")!;
    fireEvent.keyDown(node, { key: "ArrowRight" });
    const moved = text("[id^='react-flow__aria-live']") ?? "";
    expect(moved).toMatch(new RegExp(`^${translate(language, "canvas.widget.nodeMoved", { direction: w.directions.right, x: "X", y: "Y" }).replace(/[.]/g, "\\.").replace(/X|Y/g, "-?\\d+")}$`));
  });
});

describe("widget removals and no-op changes", () => {
  it("a node removed through the widget takes every edge that touches it and a selection naming it", () => {
    openCase({
      nodes: [account("a"), account("b"), account("c")],
      edges: [
        { id: "ab", source: "a", target: "b" },
        { id: "ca", source: "c", target: "a" },
        { id: "bc", source: "b", target: "c" },
      ],
      selectedNodeId: "a",
    });
    store().onNodesChange([{ type: "remove", id: "a" }]);
    expect(active()).toMatchObject({ selectedNodeId: null });
    expect(active().nodes.map((n) => n.id)).toEqual(["b", "c"]);
    expect(active().edges.map((e) => e.id)).toEqual(["bc"]);
  });

  it("a drag follows every step in the store and saves once, with the step that ends it", async () => {
    vi.useFakeTimers();
    try {
      openCase({ nodes: [account("a")] });
      await vi.advanceTimersByTimeAsync(1000);
      const saves = () => bridge.callsOf("secure_vault_save").length;
      const before = saves();
      store().onNodesChange([{ type: "select", id: "a", selected: true }]);
      for (let step = 1; step <= 5; step++) {
        await vi.advanceTimersByTimeAsync(400);
        store().onNodesChange([{ type: "position", id: "a", position: { x: 16 * step, y: 0 }, dragging: true }]);
        expect(active().nodes[0].position).toEqual({ x: 16 * step, y: 0 });
      }
      await vi.advanceTimersByTimeAsync(1000);
      expect(saves()).toBe(before);
      store().onNodesChange([{ type: "position", id: "a", position: { x: 80, y: 0 }, dragging: false }]);
      await vi.advanceTimersByTimeAsync(1000);
      expect(saves()).toBe(before + 1);
    } finally {
      vi.useRealTimers();
    }
  });

  it("changes for ids the case lacks publish nothing and schedule no save", async () => {
    vi.useFakeTimers();
    try {
      openCase({ nodes: [account("a")] });
      await vi.advanceTimersByTimeAsync(1000);
      const saves = bridge.callsOf("secure_vault_save").length;
      const before = store().sessions;
      store().onNodesChange([
        { type: "dimensions", id: "tg-provisional", dimensions: { width: 10, height: 10 } },
        { type: "position", id: "tg-provisional", position: { x: 1, y: 1 } },
        { type: "remove", id: "tg-provisional" },
      ]);
      store().onEdgesChange([{ type: "select", id: "nope", selected: true }]);
      await vi.advanceTimersByTimeAsync(2000);
      expect(store().sessions).toBe(before);
      expect(bridge.callsOf("secure_vault_save").length).toBe(saves);
    } finally {
      vi.useRealTimers();
    }
  });
});
