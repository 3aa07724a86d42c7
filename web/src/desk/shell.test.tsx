import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { en } from "../i18n";
import { setBridge } from "../native/bridge";
import { newInvestigationSession, type InvestigationSession } from "../session";
import { useAppStore } from "../store";
import { authStore, connectWorkspace } from "../auth/store";
import { AppShell } from "./AppShell";
import { listedSessions } from "./Sidebar";
import { menuPosition } from "./SessionMenu";
import { installDomShims, installVaultBridge } from "../test/views";
import { useDocumentTheme } from "../ui/theme";
import { ViewErrorBoundary } from "../ui/ViewErrorBoundary";

installDomShims();

function caseOf(title: string, extra: Partial<InvestigationSession> = {}): InvestigationSession {
  return { ...newInvestigationSession(title), ...extra };
}

function mapOf(...cases: InvestigationSession[]): Record<string, InvestigationSession> {
  return Object.fromEntries(cases.map((c) => [c.id, c]));
}

const initialState = useAppStore.getState();

beforeEach(() => {
  localStorage.clear();
  installVaultBridge();
  useAppStore.setState(initialState, true);
});

afterEach(() => {
  cleanup();
  setBridge(null);
  document.documentElement.className = "";
});

describe("case list", () => {
  const older = caseOf("Harbour Watch", { updatedAt: "2026-01-01T00:00:00.000Z" });
  const newer = caseOf("harbour lights", { updatedAt: "2026-02-01T00:00:00.000Z" });
  const pinnedOld = caseOf("Pinned old", { pinned: true, updatedAt: "2025-01-01T00:00:00.000Z" });
  const archived = caseOf("Harbour archive", { archived: true, updatedAt: "2026-03-01T00:00:00.000Z" });
  const all = mapOf(older, newer, pinnedOld, archived);

  it.each([
    ["an empty search lists every live case, pinned first, then newest", "", ["Pinned old", "harbour lights", "Harbour Watch"]],
    ["the search ignores capitals", "HARBOUR", ["harbour lights", "Harbour Watch"]],
    ["a search matching nothing lists nothing", "zzz", []],
  ])("%s", (_case, search, titles) => {
    expect(listedSessions(all, search).map((s) => s.title)).toEqual(titles);
  });

  it("shows pinned cases in their section and counts them with the rest", () => {
    const pinned = [caseOf("A", { pinned: true }), caseOf("B", { pinned: true }), caseOf("C", { pinned: true })];
    useAppStore.setState({ sessions: mapOf(...pinned) });
    render(<AppShell />);
    const section = screen.getByRole("region", { name: en.nav.pinned });
    expect(section.querySelectorAll(".lv-session-card")).toHaveLength(3);
    expect(screen.getByTestId("session-count")).toHaveTextContent("3");
    expect(screen.queryByText(en.nav.noSessions)).toBeNull();
  });
});

describe("menu position", () => {
  it.each([
    ["under the trigger, right-aligned to it", { bottom: 100, right: 500 }, 1400, { top: 106, left: 304 }],
    ["8 px inside the right edge", { bottom: 10, right: 1400 }, 1400, { top: 16, left: 1400 - 196 - 8 }],
    ["8 px from the left edge", { bottom: 10, right: 60 }, 1400, { top: 16, left: 8 }],
  ])("opens %s", (_case, trigger, width, expected) => {
    expect(menuPosition(trigger, width)).toEqual(expected);
  });

  it.each([
    ["downward while it fits", { top: 400, bottom: 420, right: 500 }, 700, 220, 426],
    ["upward when it would leave the bottom", { top: 600, bottom: 620, right: 500 }, 700, 220, 600 - 6 - 220],
    ["at the bottom margin when it fits on neither side", { top: 100, bottom: 120, right: 500 }, 300, 250, 300 - 8 - 250],
  ])("opens %s", (_case, trigger, height, menuHeight, top) => {
    expect(menuPosition(trigger, 1400, height, menuHeight).top).toBe(top);
  });
});

describe("workspace shell", () => {
  it("with no case open: tabs disabled, no palette, Ctrl+K ignored, at most four cases offered", () => {
    const cases = ["One", "Two", "Three", "Four", "Five"].map((t) => caseOf(t));
    useAppStore.setState({ sessions: mapOf(caseOf("Gone", { archived: true }), ...cases) });
    render(<AppShell />);

    for (const tab of [en.nav.canvas, en.nav.telegram, en.nav.artifacts]) {
      expect(screen.getByRole("button", { name: tab })).toBeDisabled();
    }
    const event = new KeyboardEvent("keydown", { key: "k", ctrlKey: true, cancelable: true });
    act(() => void window.dispatchEvent(event));
    expect(event.defaultPrevented).toBe(false);
    expect(useAppStore.getState().commandPaletteOpen).toBe(false);
    expect(screen.queryByRole("dialog")).toBeNull();

    const offered = screen.getByText(en.sessions.orSelectExisting).parentElement!;
    expect(within(offered).getAllByRole("button").map((b) => b.textContent)).toEqual(["One", "Two", "Three", "Four"]);
  });

  it("Shift+click pins a case without opening it; a plain click opens it", async () => {
    const target = caseOf("Target");
    useAppStore.setState({ sessions: mapOf(target) });
    render(<AppShell />);
    const card = () => screen.getAllByText("Target")[0].closest(".lv-session-card")!;

    fireEvent.click(card(), { shiftKey: true });
    expect(useAppStore.getState().sessions[target.id].pinned).toBe(true);
    expect(useAppStore.getState().activeSessionId).toBeNull();
    // The menu trigger inside the card is shielded the same way.
    fireEvent.click(within(card() as HTMLElement).getByRole("button", { name: en.sessions.menu }), { shiftKey: true });
    expect(useAppStore.getState().sessions[target.id].pinned).toBe(false);
    expect(screen.queryByRole("menu")).toBeNull();

    fireEvent.click(card());
    expect(useAppStore.getState().activeSessionId).toBe(target.id);
  });

  it("renames through the case menu without opening the case", async () => {
    const user = userEvent.setup();
    const target = caseOf("Old name");
    useAppStore.setState({ sessions: mapOf(target) });
    render(<AppShell />);

    await user.click(screen.getByRole("button", { name: en.sessions.menu }));
    await user.click(screen.getByRole("menuitem", { name: en.sessions.rename }));
    const input = screen.getByRole("textbox", { name: en.sessions.rename });
    await user.clear(input);
    expect(screen.getByRole("button", { name: en.sessions.rename })).toBeDisabled();
    await user.type(input, "  New name  {Enter}");

    expect(useAppStore.getState().sessions[target.id].title).toBe("New name");
    expect(useAppStore.getState().activeSessionId).toBeNull();
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it.each([
    ["Escape", (user: ReturnType<typeof userEvent.setup>) => user.keyboard("{Escape}")],
    ["a press outside", (user: ReturnType<typeof userEvent.setup>) => user.click(document.body)],
    ["its trigger again", (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByRole("button", { name: en.sessions.menu }))],
  ])("closes the case menu on %s, leaving the case closed", async (_case, close) => {
    const user = userEvent.setup();
    const target = caseOf("Menu case");
    useAppStore.setState({ sessions: mapOf(target) });
    render(<AppShell />);
    const trigger = screen.getByRole("button", { name: en.sessions.menu });

    await user.click(trigger);
    expect(trigger).toHaveAttribute("aria-expanded", "true");
    await close(user);

    expect(screen.queryByRole("menu")).toBeNull();
    expect(trigger).toHaveAttribute("aria-expanded", "false");
    expect(useAppStore.getState().activeSessionId).toBeNull();
  });

  it("asks in the page before deleting, naming the case; cancelling keeps it, confirming deletes it", async () => {
    const user = userEvent.setup();
    const target = caseOf("Keep me");
    useAppStore.setState({ sessions: mapOf(target) });
    const confirm = vi.spyOn(window, "confirm");
    render(<AppShell />);
    const trigger = screen.getByRole("button", { name: en.sessions.menu });

    await user.click(trigger);
    await user.click(screen.getByRole("menuitem", { name: en.sessions.delete }));
    const dialog = screen.getByRole("alertdialog", { name: `${en.sessions.delete}: Keep me` });
    expect(within(dialog).getByText("Keep me")).toBeInTheDocument();
    expect(within(dialog).getByRole("button", { name: en.sessions.cancel })).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(useAppStore.getState().sessions[target.id]).toBeDefined();
    expect(trigger).toHaveFocus();

    await user.click(trigger);
    await user.click(screen.getByRole("menuitem", { name: en.sessions.delete }));
    await user.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: en.sessions.delete }));
    expect(useAppStore.getState().sessions[target.id]).toBeUndefined();
    expect(confirm).not.toHaveBeenCalled();
    confirm.mockRestore();
  });

  it("keeps a name typed into the new-case dialog and then cancelled", async () => {
    const user = userEvent.setup();
    render(<AppShell />);
    await user.click(screen.getByRole("button", { name: en.nav.newSession }));
    const dialog = screen.getByRole("dialog", { name: en.sessions.nameSessionTitle });
    await user.type(within(dialog).getByRole("textbox"), "Draft");
    await user.click(within(dialog).getByRole("button", { name: en.sessions.cancel }));

    await user.click(screen.getByRole("button", { name: en.nav.newSession }));
    expect(within(screen.getByRole("dialog")).getByRole("textbox")).toHaveValue("Draft");
  });

  it("Ctrl+K opens the palette and its Monaco theme reaches the document root", async () => {
    const user = userEvent.setup();
    const open = caseOf("Open case");
    useAppStore.setState({ sessions: mapOf(open), activeSessionId: open.id, theme: "drovant" });
    function Themed() {
      useDocumentTheme(useAppStore((s) => s.theme));
      return <AppShell />;
    }
    render(<Themed />);

    await user.keyboard("{Control>}k{/Control}");
    const palette = await screen.findByRole("dialog", { name: en.commandPalette.title });
    await user.type(within(palette).getByRole("combobox"), "monaco");
    // The best match leads even though its group comes second.
    await within(palette).findByRole("option", { name: new RegExp(en.commandPalette.commands.themeMonaco), selected: true });
    await user.keyboard("{Enter}");

    expect(useAppStore.getState().theme).toBe("monaco");
    expect(useAppStore.getState().commandPaletteOpen).toBe(false);
    expect([...document.documentElement.classList].sort()).toEqual(["theme-dark", "theme-monaco"]);
  });
});

describe("menus and dialogs from the keyboard", () => {
  it("Enter opens the case menu on its first item, arrows move and wrap, Escape closes it back onto its trigger", async () => {
    const user = userEvent.setup();
    useAppStore.setState({ sessions: mapOf(caseOf("Keys")) });
    render(<AppShell />);
    const trigger = screen.getByRole("button", { name: en.sessions.menu });
    trigger.focus();

    await user.keyboard("{Enter}");
    const items = within(screen.getByRole("menu")).getAllByRole("menuitem");
    expect(items[0]).toHaveFocus();
    await user.keyboard("{ArrowUp}");
    expect(items[items.length - 1]).toHaveFocus();
    await user.keyboard("{ArrowDown}{ArrowDown}");
    expect(items[1]).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(trigger).toHaveFocus();
  });

  it("closes the case menu when the list scrolls or the window resizes", async () => {
    const user = userEvent.setup();
    useAppStore.setState({ sessions: mapOf(caseOf("Scrolled")) });
    render(<AppShell />);
    const trigger = screen.getByRole("button", { name: en.sessions.menu });
    for (const move of [() => fireEvent.scroll(trigger.closest("section") ?? document), () => fireEvent(window, new Event("resize"))]) {
      await user.click(trigger);
      expect(screen.getByRole("menu")).toBeInTheDocument();
      act(move);
      expect(screen.queryByRole("menu")).toBeNull();
    }
  });

  it("keeps Tab inside a dialog, closes it on Escape alone (not the menu under it), and gives focus back", async () => {
    const user = userEvent.setup();
    const open = caseOf("Renamed by keys");
    useAppStore.setState({ sessions: mapOf(open), activeSessionId: open.id });
    render(<AppShell />);
    const trigger = screen.getByRole("button", { name: en.sessions.menu });
    trigger.focus();
    await user.keyboard("{Enter}");
    const rename = screen.getByRole("menuitem", { name: en.sessions.rename });
    rename.focus();
    await user.keyboard("{Enter}");

    const dialog = screen.getByRole("dialog", { name: en.sessions.rename });
    const input = within(dialog).getByRole("textbox");
    expect(input).toHaveFocus();
    for (let i = 0; i < 4; ++i) {
      await user.tab();
      expect(dialog.contains(document.activeElement)).toBe(true);
    }
    await user.tab({ shift: true });
    expect(dialog.contains(document.activeElement)).toBe(true);

    // Ctrl+K does nothing while the dialog is open.
    await user.keyboard("{Control>}k{/Control}");
    expect(useAppStore.getState().commandPaletteOpen).toBe(false);

    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("menu")).toBeInTheDocument();
    expect(rename).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(trigger).toHaveFocus();
  });

  it("gives focus back to the new-case button and to what had it before the palette", async () => {
    const user = userEvent.setup();
    const open = caseOf("Palette case");
    useAppStore.setState({ sessions: mapOf(open), activeSessionId: open.id });
    render(<AppShell />);
    const create = screen.getByRole("button", { name: en.nav.newSession });
    create.focus();
    await user.keyboard("{Enter}");
    expect(within(screen.getByRole("dialog")).getByRole("textbox")).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(create).toHaveFocus();

    await user.keyboard("{Control>}k{/Control}");
    const palette = await screen.findByRole("dialog", { name: en.commandPalette.title });
    expect(within(palette).getByRole("combobox")).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(useAppStore.getState().commandPaletteOpen).toBe(false);
    expect(create).toHaveFocus();
  });
});

describe("theme plumbing", () => {
  function Root({ theme }: { theme: string }) {
    useDocumentTheme(theme);
    return null;
  }

  it.each([
    ["monaco", ["theme-dark", "theme-monaco"]],
    ["drovant", ["theme-drovant"]],
    ["angola", ["theme-angola", "theme-dark"]],
    ["neon", ["theme-drovant"]],
  ])("switching from monaco to %s leaves exactly its classes", (theme, classes) => {
    const { rerender, unmount } = render(<Root theme="monaco" />);
    rerender(<Root theme={theme} />);
    expect([...document.documentElement.classList].sort()).toEqual(classes);
    unmount();
    expect(document.documentElement.classList).toHaveLength(0);
  });
});

describe("view error boundary", () => {
  it("logs the failure, shows it, and renders the view again on Try again", async () => {
    const user = userEvent.setup();
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    let broken = true;
    function View() {
      if (broken) throw new Error("bad node");
      return <p>view back</p>;
    }
    render(
      <ViewErrorBoundary label="workspace">
        <View />
      </ViewErrorBoundary>,
    );

    expect(screen.getByText("Something went wrong loading this view")).toBeInTheDocument();
    expect(screen.getByText("bad node")).toBeInTheDocument();
    expect(log).toHaveBeenCalledWith("[Lumivane]", "workspace", expect.any(Error), expect.any(String));

    broken = false;
    await user.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByText("view back")).toBeInTheDocument();
    log.mockRestore();
  });
});

describe("the not-saved notice", () => {
  it("stays up with the store's reason while saves are refused, in the current language, as plain text", () => {
    useAppStore.setState({ sessions: mapOf(caseOf("Harbour Watch")) });
    render(<AppShell />);
    expect(screen.queryByRole("alert")).toBeNull();

    act(() => useAppStore.setState({ unsavedReason: '<img src=x onerror="alert(1)"> disk full' }));
    const notice = screen.getByRole("alert");
    expect(notice).toHaveTextContent(en.sessions.notSavedTitle);
    expect(notice).toHaveTextContent('<img src=x onerror="alert(1)"> disk full');
    expect(notice.querySelector("img")).toBeNull();

    act(() => useAppStore.getState().setLanguage("pt"));
    expect(screen.getByRole("alert")).toHaveTextContent("Alterações não salvas");
    act(() => useAppStore.setState({ unsavedReason: null }));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("a sign-out the store refused", () => {
  it("asks with the store's reason as plain text: Stay has focus, Escape stays, Tab keeps inside, the other button signs out", async () => {
    const user = userEvent.setup();
    const staySignedIn = vi.fn(() => authStore.setState({ signOutRefused: null }));
    const signOutAnyway = vi.fn(async () => undefined);
    const before = authStore.getState();
    authStore.setState({ staySignedIn, signOutAnyway });
    try {
      useAppStore.setState({ sessions: mapOf(caseOf("Harbour Watch")) });
      render(<AppShell />);
      expect(screen.queryByRole("alertdialog")).toBeNull();

      act(() => authStore.setState({ signOutRefused: '<b>database</b> or disk is full' }));
      let dialog = screen.getByRole("alertdialog", { name: en.auth.signOutRefused.title });
      expect(dialog).toHaveTextContent("<b>database</b> or disk is full");
      expect(dialog.querySelector("b")).toBeNull();
      // Held messages go to the workspace's next sign-in, whoever signs in, not only to this analyst.
      expect(dialog).toHaveTextContent("kept for the workspace's next sign-in, whichever account signs in");
      expect(dialog).not.toHaveTextContent(/your next sign-in/i);
      const stay = within(dialog).getByRole("button", { name: en.auth.signOutRefused.stay });
      expect(stay).toHaveFocus();
      await user.tab();
      await user.tab();
      expect(stay).toHaveFocus();
      await user.keyboard("{Escape}");
      expect(staySignedIn).toHaveBeenCalledTimes(1);
      expect(screen.queryByRole("alertdialog")).toBeNull();

      act(() => authStore.setState({ signOutRefused: "disk full" }));
      act(() => useAppStore.getState().setLanguage("pt"));
      dialog = screen.getByRole("alertdialog");
      await user.click(within(dialog).getByRole("button", { name: "Sair mesmo assim" }));
      expect(signOutAnyway).toHaveBeenCalledTimes(1);
      expect(staySignedIn).toHaveBeenCalledTimes(1);
    } finally {
      authStore.setState({ ...before, signOutRefused: null });
    }
  });
});

describe("a sign-out that waits for its last save", () => {
  it("says at once what it waits for, sends nothing on a second press, and keeps the focus on Sign out", async () => {
    const user = userEvent.setup();
    let answer: (refusal: string | null) => void = () => undefined;
    const flushSessions = vi.fn(() => new Promise<string | null>((resolve) => (answer = resolve)));
    const resumeSessions = vi.fn();
    connectWorkspace({
      migrateLegacyStorage: async () => undefined,
      hydrateSessions: async () => undefined,
      liveEventsReleased: async () => undefined,
      flushSessions,
      resumeSessions,
      clearSessions: () => undefined,
    });
    useAppStore.setState({ sessions: mapOf(caseOf("Harbour Watch")) });
    render(<AppShell />);
    const signOut = screen.getByRole("button", { name: en.auth.signOut });
    await user.click(signOut);
    expect(screen.getByRole("status")).toHaveTextContent(en.auth.signingOut);
    await user.keyboard("{Enter}");
    await user.click(signOut);
    expect(flushSessions).toHaveBeenCalledTimes(1);
    expect(signOut).toHaveFocus();

    await act(async () => answer("database is locked"));
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
    expect(screen.queryByText(en.auth.signingOut)).toBeNull();
    await user.keyboard("{Escape}");
    expect(resumeSessions).toHaveBeenCalledTimes(1);
    expect(signOut).toHaveFocus();
    expect(signOut).not.toHaveAttribute("aria-disabled");
  });
});

describe("a workspace that cannot be read", () => {
  // The store holds cases the desk could not read: an empty welcome would say there are none.
  it("says so with the cause in place of the welcome, and Try again brings the stored cases", async () => {
    const harbour = caseOf("Harbour Watch");
    let locked = true;
    installVaultBridge().on("secure_vault_load", () => {
      if (locked) throw "database is locked";
      return { sessions: mapOf(harbour), activeSessionId: harbour.id };
    });
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    await useAppStore.getState().hydrateSessions();
    render(<AppShell />);

    expect(screen.queryByText(en.sessions.isolationNote)).toBeNull();
    expect(screen.queryByText(en.nav.noSessions)).toBeNull();
    expect(screen.getByText(en.nav.storedUnread)).toBeInTheDocument();
    expect(screen.queryByTestId("session-count")).toBeNull();
    expect(document.querySelector("#welcome-name")).toBeNull();
    const notice = screen.getByRole("alert");
    expect(notice).toHaveTextContent(en.sessions.unreadTitle);
    expect(notice).toHaveTextContent("database is locked");
    const retry = within(notice).getByRole("button", { name: en.sessions.unreadRetry });
    expect(retry).toHaveFocus();

    // Still held: the notice stays, in the analyst's language.
    await userEvent.keyboard("{Enter}");
    act(() => useAppStore.getState().setLanguage("pt"));
    expect(screen.getByRole("alert")).toHaveTextContent(
      "O armazenamento seguro respondeu: outro programa está usando o banco de dados do espaço de trabalho. (mensagem original: database is locked)",
    );

    // A case made meanwhile is listed beside the line, with no count that leaves the stored ones out.
    act(() => void useAppStore.getState().createSession("New case"));
    expect(screen.getByText("Os casos armazenados não puderam ser lidos.")).toBeInTheDocument();
    expect(screen.queryByTestId("session-count")).toBeNull();

    locked = false;
    await userEvent.click(screen.getAllByRole("button", { name: "Tentar novamente" })[0]);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByText("Os casos armazenados não puderam ser lidos.")).toBeNull();
    expect(screen.getByTestId("session-count")).toHaveTextContent("2");
    expect(useAppStore.getState().activeSessionId).not.toBeNull();
    expect(screen.getAllByText("Harbour Watch").length).toBeGreaterThan(0);
  });
});
