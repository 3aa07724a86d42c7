import fs from "node:fs";
import path from "node:path";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { en } from "../i18n";
import { setBridge } from "../native/bridge";
import { FakeBridge } from "../native/fake";
import { newInvestigationSession, type InvestigationSession } from "../session";
import { getActiveSession, useAppStore } from "../store";
import { installDomShims } from "../test/views";
import { ArtifactsView } from "./ArtifactsView";
import { BriefPreviewModal } from "./BriefPreviewModal";

// The renderer itself is checked on real bytes in pdf/pdf.test.tsx; here it answers at once.
const rendered = vi.hoisted(() => ({ fail: null as string | null }));
vi.mock("./pdf/render", () => ({
  renderBriefPdf: async () => {
    if (rendered.fail) throw new Error(rendered.fail);
    return new Uint8Array([37, 80, 68, 70]);
  },
}));

installDomShims();
const pristine = useAppStore.getState();
const store = () => useAppStore.getState();
let bridge: FakeBridge;

function openCase(patch: Partial<InvestigationSession> = {}): InvestigationSession {
  const session = { ...newInvestigationSession("Harbour watch"), ...patch };
  useAppStore.setState({ sessions: { ...store().sessions, [session.id]: session }, activeSessionId: session.id });
  return session;
}

beforeEach(() => {
  useAppStore.setState(pristine, true);
  bridge = new FakeBridge().on("secure_vault_save", () => null);
  setBridge(bridge);
  rendered.fail = null;
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  setBridge(null);
});

describe("openBrief", () => {
  it("builds the brief and risk review into the open case, audits it, and shows the preview", () => {
    openCase();
    act(() => store().openBrief());
    const session = getActiveSession(store())!;
    expect(session.briefData).toMatchObject({ title: "Investigation memorandum · Harbour watch", caseId: "Harbour-watch" });
    expect(session.riskReview).toMatchObject({ score: 28, confidence: "low" });
    expect(session.activeTool).toBe("brief");
    expect(session.auditLog[0]).toMatchObject({
      action: "brief.generated",
      summary: "Institutional review brief generated for Harbour watch",
    });
    expect(store().briefModalOpen).toBe(true);
    act(() => store().closeBrief());
    expect(store().briefModalOpen).toBe(false);
  });

  it("does nothing without an open case", () => {
    store().openBrief();
    expect(store().briefModalOpen).toBe(false);
  });
});

describe("the preview", () => {
  function showBrief(briefData: unknown) {
    openCase({ briefData: briefData as InvestigationSession["briefData"] });
    useAppStore.setState({ briefModalOpen: true });
    return render(<BriefPreviewModal />);
  }

  it.each([
    ["a brief of odd shape", { title: 7, sections: "none", keywords: [1, "Kept"], reviewerNotes: null }],
    ["sections of odd shape", { title: "T", sections: [null, { title: 3, items: [null, "item"] }, "x"] }],
  ])("draws %s as empty fields, never failing", (_name, briefData) => {
    showBrief(briefData);
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("button", { name: en.brief.exportPdf })).toBeEnabled();
  });

  it("shows nothing when the open case has no brief, though the flag is set", () => {
    showBrief(null);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("closes on Escape and on the backdrop, and keeps focus inside", async () => {
    const user = userEvent.setup();
    openCase();
    act(() => store().openBrief());
    render(<BriefPreviewModal />);
    const dialog = screen.getByRole("dialog");
    expect(dialog.contains(document.activeElement)).toBe(true);
    for (let i = 0; i < 4; i++) {
      await user.tab();
      expect(dialog.contains(document.activeElement)).toBe(true);
    }
    await user.keyboard("{Escape}");
    expect(store().briefModalOpen).toBe(false);
    act(() => useAppStore.setState({ briefModalOpen: true }));
    fireEvent.mouseDown(screen.getByTestId("brief-backdrop"));
    expect(store().briefModalOpen).toBe(false);
  });

  it.each([
    {
      name: "a chosen path writes the bytes and says so",
      dialog: (): string | null => "/tmp/out/brief.pdf",
      write: (): null => null,
      status: en.brief.saved,
      writes: [{ path: "/tmp/out/brief.pdf", contents: [37, 80, 68, 70] }],
    },
    { name: "a cancelled dialog writes nothing", dialog: () => null, write: () => null, status: en.brief.cancelled, writes: [] },
    {
      name: "a failed write shows its message",
      dialog: () => "/read-only/brief.pdf",
      write: (): null => {
        throw "Permission denied (os error 13)";
      },
      status: `${en.brief.error} Permission denied (os error 13)`,
      writes: [{ path: "/read-only/brief.pdf", contents: [37, 80, 68, 70] }],
    },
  ])("export: $name, and the button works again", async ({ dialog, write, status, writes }) => {
    const user = userEvent.setup();
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    bridge.on("plugin:dialog|save", dialog).on("write_export_file", write);
    openCase({ caseName: "Caso São Paulo" });
    act(() => store().openBrief());
    render(<BriefPreviewModal />);
    await user.click(screen.getByRole("button", { name: en.brief.exportPdf }));
    expect(await screen.findByText(status)).toBeInTheDocument();
    expect(bridge.callsOf("plugin:dialog|save").map((c) => c.args)).toEqual([
      { defaultPath: "Lumivane-Brief-Caso-S-o-Paulo.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] },
    ]);
    expect(bridge.callsOf("write_export_file").map((c) => c.args)).toEqual(writes);
    expect(screen.getByRole("button", { name: en.brief.exportPdf })).toBeEnabled();
    expect(logged.mock.calls.some((call) => call[0] === "[Lumivane] PDF export failed:")).toBe(status.startsWith(en.brief.error));
  });

  it("a failed render is reported and nothing is asked or written", async () => {
    const user = userEvent.setup();
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    rendered.fail = "layout failed";
    openCase();
    act(() => store().openBrief());
    render(<BriefPreviewModal />);
    await user.click(screen.getByRole("button", { name: en.brief.exportPdf }));
    expect(await screen.findByText(`${en.brief.error} layout failed`)).toBeInTheDocument();
    expect(bridge.callsOf("plugin:dialog|save")).toEqual([]);
  });

  it("one export at a time: the button reads Exporting… and is disabled while the dialog is open", async () => {
    const user = userEvent.setup();
    let answer!: (path: string | null) => void;
    bridge.on("plugin:dialog|save", () => new Promise((resolve) => (answer = resolve)));
    openCase();
    act(() => store().openBrief());
    render(<BriefPreviewModal />);
    await user.click(screen.getByRole("button", { name: en.brief.exportPdf }));
    const busy = await screen.findByRole("button", { name: en.brief.exporting });
    expect(busy).toBeDisabled();
    await act(async () => answer(null));
    expect(await screen.findByText(en.brief.cancelled)).toBeInTheDocument();
    // The status outlives closing and reopening the preview.
    act(() => store().closeBrief());
    act(() => useAppStore.setState({ briefModalOpen: true }));
    expect(screen.getByText(en.brief.cancelled)).toBeInTheDocument();
  });
});

describe("the artifacts tab", () => {
  it.each([
    ["an empty case", {}, false],
    ["a case with a node", { nodes: [{ id: "n", type: "account", position: { x: 0, y: 0 }, data: {} }] }, true],
    ["a scanned case", { scanLoaded: true }, true],
  ])("offers to generate a brief for %s: %s", (_name, patch, enabled) => {
    openCase(patch as Partial<InvestigationSession>);
    render(<ArtifactsView />);
    const button = screen.getByRole("button", { name: en.artifacts.generateBrief });
    expect(button.hasAttribute("disabled")).toBe(!enabled);
    expect(screen.getByText(en.artifacts.auditEmpty)).toBeInTheDocument();
  });

  it("lists the newest 40 audit entries and the brief's first three sections with three items each", async () => {
    const user = userEvent.setup();
    const auditLog = Array.from({ length: 45 }, (_, i) => ({
      id: `a${i}`,
      at: "not a time",
      action: "graph.node",
      summary: `Entry ${i}`,
      actor: "analyst",
    }));
    openCase({
      auditLog,
      briefData: {
        title: "Memo",
        reference: "Ref",
        sections: [1, 2, 3, 4].map((s) => ({ title: `S${s}`, items: [1, 2, 3, 4].map((i) => `S${s} item ${i}`) })),
      },
    });
    render(<ArtifactsView />);
    expect(screen.getByText("Harbour watch · 45 events")).toBeInTheDocument();
    expect(screen.getByText("Entry 39")).toBeInTheDocument();
    expect(screen.queryByText("Entry 40")).toBeNull();
    expect(screen.getAllByText("not a time · graph.node")).toHaveLength(40);
    expect(screen.getByText("S3 item 3")).toBeInTheDocument();
    expect(screen.queryByText("S3 item 4")).toBeNull();
    expect(screen.queryByText("S4")).toBeNull();
    await user.click(screen.getByRole("button", { name: en.brief.exportPdf }));
    expect(store().briefModalOpen).toBe(true);
  });
});

describe("start-up", () => {
  // The PDF library is large; it may be reached only through the renderer module that the
  // export loads on demand.
  it("imports the PDF library only from the renderer, and the renderer only on demand", () => {
    const root = path.resolve(__dirname, "..");
    const files = fs
      .readdirSync(root, { recursive: true, encoding: "utf8" })
      .filter((f) => /\.(ts|tsx)$/.test(f) && !/\.test\.tsx?$/.test(f));
    const importers = (pattern: RegExp) => files.filter((f) => pattern.test(fs.readFileSync(path.join(root, f), "utf8"))).sort();
    expect(importers(/from "@react-pdf\/renderer"|import\("@react-pdf\/renderer"\)/)).toEqual([
      path.join("brief", "pdf", "BriefDocument.tsx"),
      path.join("brief", "pdf", "render.tsx"),
    ]);
    expect(importers(/from "\.\/pdf\/render"|from "\.\/render"|from "\.\/BriefDocument"/)).toEqual([path.join("brief", "pdf", "render.tsx")]);
    expect(importers(/import\("\.\/pdf\/render"\)/)).toEqual([path.join("brief", "export.ts")]);
  });
});
