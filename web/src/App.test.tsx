import { act, cleanup, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppRoot } from "./App";
import { authStore } from "./auth/store";
import { loadWorkspace } from "./desk/load";
import { en } from "./i18n";
import { setBridge } from "./native/bridge";
import { FakeBridge } from "./native/fake";
import { newInvestigationSession } from "./session";
import { useAppStore } from "./store";
import { installDomShims } from "./test/views";

installDomShims();

let bridge: FakeBridge;
const initialState = useAppStore.getState();

beforeEach(() => {
  localStorage.clear();
  useAppStore.setState(initialState, true);
  bridge = new FakeBridge()
    .on("secure_vault_save", () => null)
    .on("secure_vault_load", () => null)
    .on("load_integration_config", () => null)
    .on("hermes_health", () => null);
  setBridge(bridge);
});

afterEach(async () => {
  cleanup();
  // The root lets go of the page's subscriptions a tick after a real unmount.
  await new Promise((resolve) => setTimeout(resolve, 0));
  setBridge(null);
  document.documentElement.className = "";
});

async function mountRoot() {
  const view = render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 5));
  });
  return view;
}

const signIn = () =>
  authStore.setState({ isAuthenticated: true, user: { id: "u", name: "Ana", email: "a@b.c", role: "analyst", createdAt: "" } });

describe("page root", () => {
  it("starts once, signed out, in the stored theme, even when development replays its effects", async () => {
    const hydrate = vi.spyOn(authStore.getState(), "hydrate");
    useAppStore.setState({ theme: "angola" });
    authStore.setState({ isAuthenticated: true });

    await mountRoot();

    expect(screen.getByRole("heading", { name: en.auth.title })).toBeInTheDocument();
    expect([...document.documentElement.classList].sort()).toEqual(["theme-angola", "theme-dark"]);
    expect(hydrate).toHaveBeenCalledTimes(1);
    hydrate.mockRestore();
  });

  it("starts the integration configuration and the live-message, monitor-end and download subscriptions once the workspace has loaded and an analyst signed in", async () => {
    const hydrateIntegrationConfig = vi.fn(async () => undefined);
    const caseExportFinished = vi.fn();
    useAppStore.setState({ hydrateIntegrationConfig, caseExportFinished });
    const listen = vi.spyOn(bridge, "listen");
    const listenBatch = vi.spyOn(bridge, "listenBatch");
    await mountRoot();
    await act(async () => {
      await loadWorkspace();
    });
    expect(listen.mock.calls.map(([event]) => event)).toEqual(["download-finished"]);
    expect(hydrateIntegrationConfig).toHaveBeenCalledTimes(1);
    await act(async () => signIn());
    expect(listenBatch.mock.calls.map(([event]) => event)).toEqual(["telegram-message"]);
    expect(listen.mock.calls.map(([event]) => event).sort()).toEqual(["download-finished", "telegram-monitor-stopped"]);
    expect(bridge.listenerCount("telegram-message")).toBe(1);
    expect(bridge.listenerCount("telegram-monitor-stopped")).toBe(1);
    expect(bridge.listenerCount("download-finished")).toBe(1);
    const report = { suggestedName: "a.json", name: "a (2).json", folder: "/d", error: null };
    act(() => bridge.emit("download-finished", report));
    expect(caseExportFinished.mock.calls).toEqual([[report]]);
  });

  it("shows the workspace only once signed in, and the sign-in screen again after sign-out", async () => {
    await mountRoot();
    await act(async () => {
      signIn();
      await loadWorkspace();
    });
    expect(await screen.findByRole("button", { name: en.nav.newSession })).toBeInTheDocument();
    act(() => authStore.setState({ isAuthenticated: false, user: null }));
    expect(screen.queryByRole("button", { name: en.nav.newSession })).toBeNull();
  });

  it("keeps a live message in the case it names, open or not", async () => {
    const open = newInvestigationSession("Open");
    const other = newInvestigationSession("Other");
    useAppStore.setState({ sessions: { [open.id]: open, [other.id]: other }, activeSessionId: open.id });
    await mountRoot();
    await act(async () => {
      signIn();
      await loadWorkspace();
    });
    const stream = (id: string) => useAppStore.getState().sessions[id].monitorStreams.telegram;

    act(() => bridge.emit("telegram-message", { id: 7, chatId: -1001, text: "hello", sessionId: other.id }));
    expect(stream(open.id)).toHaveLength(0);
    expect(stream(other.id).map((e) => e.text)).toEqual(["hello"]);

    act(() => bridge.emit("telegram-message", { id: 8, chatId: -1001, sessionId: open.id, signals: ["forged"] }));
    expect(stream(open.id)).toHaveLength(1);
    expect(stream(open.id)[0]).toMatchObject({ id: "8", chatId: "-1001", chatTitle: "Telegram", text: "", signals: [] });
  });
});
