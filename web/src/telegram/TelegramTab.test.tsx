import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../native/bridge";
import type { FakeBridge } from "../native/fake";
import { resetPersistence } from "../session";
import { initialState, useAppStore } from "../store";
import { en } from "../i18n";
import { installVaultBridge } from "../test/views";
import { resetTelegramSignIn, setCode, signInTelegram } from "./telegramSignIn";
import { TelegramTab } from "./TelegramTab";

let bridge: FakeBridge;
const pristine = useAppStore.getState();
const store = () => useAppStore.getState();

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((res) => (resolve = res));
  return { promise, resolve };
}

const credentials = (apiId = "1", apiHash = "h") =>
  act(() => store().setIntegrationConfig({ telegramApiId: apiId, telegramApiHash: apiHash }));

beforeEach(() => {
  localStorage.clear();
  resetPersistence();
  useAppStore.setState({ ...pristine, ...initialState() }, true);
  resetTelegramSignIn();
  bridge = installVaultBridge()
    .on("telegram_status", () => ({ authorized: true, username: "ana", firstName: null, phone: null }))
    .on("telegram_list_dialogs", () => ({ dialogs: [{ id: "-1", title: "<b>Room</b>", username: null, kind: "channel" }] }))
    .on("telegram_fetch_history", () => ({ messages: [] }));
  vi.spyOn(console, "info").mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  setBridge(null);
});

describe("Telegram tab", () => {
  it("shows nothing without a case, and the connect prompt without a Telegram session", async () => {
    const { container } = render(<TelegramTab />);
    expect(container).toBeEmptyDOMElement();
    act(() => void store().createSession("Case"));
    expect(screen.getByText(en.telegram.connectTitle)).toBeInTheDocument();
    expect(bridge.callsOf("telegram_status")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: en.telegram.openSettings }));
    expect(store()).toMatchObject({ settingsOpen: true, settingsTab: "telegram" });
  });

  it("says that it checks until it knows, and that it could not check when the check fails, never to connect", async () => {
    act(() => void store().createSession("Case"));
    credentials();
    const answer = deferred<unknown>();
    bridge.on("telegram_status", () => answer.promise);
    render(<TelegramTab />);
    expect(screen.getByRole("status")).toHaveTextContent(en.telegram.checking);
    expect(screen.queryByText(en.telegram.connectTitle)).toBeNull();
    await act(async () => answer.resolve({ authorized: true, username: "ana" }));
    expect(await screen.findByText(/Connected as/)).toBeInTheDocument();
    cleanup();

    // Opened again after the settings let their sign-in go: nothing is known, and it asks again.
    resetTelegramSignIn();
    bridge.on("telegram_status", () => {
      throw "ConnectionError: Connection to Telegram failed 5 time(s)";
    });
    render(<TelegramTab />);
    const alert = await screen.findByRole("alert");
    expect(alert).toHaveTextContent(en.telegram.checkFailedTitle);
    expect(alert).toHaveTextContent("ConnectionError: Connection to Telegram failed 5 time(s)");
    expect(screen.queryByText(en.telegram.connectTitle)).toBeNull();

    // Try again goes away while it asks; the focus lands on what shows once it knows.
    const again = deferred<unknown>();
    bridge.on("telegram_status", () => again.promise);
    const retry = screen.getByRole("button", { name: en.telegram.checkAgain });
    retry.focus();
    fireEvent.click(retry);
    expect(await screen.findByText(en.telegram.checking)).toBeInTheDocument();
    await act(async () => again.resolve({ authorized: true, username: "ana" }));
    const join = await screen.findByPlaceholderText(en.telegram.joinPlaceholder);
    expect(document.activeElement).toBe(join);
  });

  it("asks again only when the Telegram fields change, and ignores a superseded answer", async () => {
    act(() => void store().createSession("Case"));
    const first = deferred<unknown>();
    bridge.on("telegram_status", () => first.promise);
    render(<TelegramTab />);
    credentials("1", "old");
    bridge.on("telegram_status", () => ({ authorized: false, username: null }));
    credentials("1", "new");
    await waitFor(() => expect(bridge.callsOf("telegram_status")).toHaveLength(2));
    act(() => store().setIntegrationConfig({ hermesApiKey: "unrelated" }));
    await act(async () => first.resolve({ authorized: true, username: "stale" }));
    expect(bridge.callsOf("telegram_status")).toHaveLength(2);
    expect(screen.getByText(en.telegram.connectTitle)).toBeInTheDocument();
  });

  it("leaves the connect prompt when the analyst signs in from the settings, without a remount", async () => {
    act(() => void store().createSession("Case"));
    let signedIn = false;
    bridge
      .on("telegram_status", () => ({ authorized: signedIn, username: signedIn ? "ana" : null }))
      .on("telegram_sign_in", () => {
        signedIn = true;
        return {};
      });
    render(<TelegramTab />);
    credentials();
    await waitFor(() => expect(bridge.callsOf("telegram_status")).toHaveLength(1));
    expect(screen.getByText(en.telegram.connectTitle)).toBeInTheDocument();

    setCode("12345");
    await act(() => signInTelegram());
    expect(await screen.findByRole("button", { name: /<b>Room<\/b>/ })).toBeInTheDocument();
    expect(document.querySelector(".tg-connected-as")?.textContent).toBe("Connected as @ana");
    expect(screen.queryByText(en.telegram.connectTitle)).toBeNull();
  });

  it("isolates every outside text of a card, so direction marks never reach the card's own time", async () => {
    const id = store().createSession("Case");
    render(<TelegramTab />);
    credentials();
    await screen.findByRole("button", { name: /<b>Room<\/b>/ });
    act(() =>
      store().ingestStreamEvent({
        id: "m1",
        chatId: "-1",
        chatTitle: "Harbour \u202Eevil",
        senderName: "Ana\u202E\u2069",
        text: "see \u202Egnp.exe",
        observedAt: "2026-01-01T09:00:00.000Z",
        sessionId: id,
      }),
    );
    const card = document.querySelector("[data-event-id='m1']")!;
    const isolated = [...card.querySelectorAll("bdi")].map((el) => [el.getAttribute("dir"), el.textContent]);
    // An override shows as an embedding (no letter turned around); a closer without its opener is
    // dropped, as it would close the isolate around the name.
    expect(isolated).toEqual([
      ["auto", "Harbour \u202Bevil"],
      ["auto", "Ana\u202B"],
      ["auto", "see \u202Bgnp.exe"],
    ]);
    // The case keeps the message as it came.
    expect(store().sessions[id].monitorStreams.telegram[0].text).toBe("see \u202Egnp.exe");
    const senderLine = card.querySelectorAll("bdi")[1].parentElement!;
    const time = [...senderLine.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join("");
    expect(time).toContain(new Date("2026-01-01T09:00:00.000Z").toLocaleTimeString());
    expect(time).not.toMatch(/[\u202A-\u202E\u2066-\u2069]/);
  });

  it("lists dialogs, watches a chosen one, loads its history, and shows texts literally", async () => {
    const id = store().createSession("Case");
    render(<TelegramTab />);
    credentials();
    const row = await screen.findByRole("button", { name: /<b>Room<\/b>/ });
    expect(document.querySelector(".tg-connected-as")?.textContent).toBe("Connected as @ana");
    fireEvent.click(row);
    await waitFor(() => expect(bridge.callsOf("telegram_fetch_history")).toHaveLength(1));
    expect(store().sessions[id].telegram.monitoredChats.map((c) => c.title)).toEqual(["<b>Room</b>"]);

    act(() =>
      store().ingestStreamEvent({ id: "m1", chatId: "-1", chatTitle: "Room", senderName: "<img src=x onerror=alert(1)>", text: "<a href='x'>manda foto</a>\nline 2", sessionId: id }),
    );
    const card = document.querySelector("[data-event-id='m1']")!;
    expect(card.querySelector("img, a")).toBeNull();
    expect(card.textContent).toContain("<a href='x'>manda foto</a>");
    expect(card.textContent).toContain("Explicit content request");
    expect(screen.getByText("1 message")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: en.telegram.addToGraph }));
    expect(screen.getByText(en.telegram.onGraph)).toBeInTheDocument();
    act(() => store().removeGraphNode("tg-m1"));
    expect(screen.getByRole("button", { name: en.telegram.addToGraph })).toBeInTheDocument();
  });

  it("draws a message seen twice once", async () => {
    const id = store().createSession("Case");
    render(<TelegramTab />);
    credentials();
    await screen.findByText(/Connected as/);
    act(() => {
      store().ingestStreamEvent({ id: "m1", chatId: "-1", chatTitle: "Room", text: "hi", sessionId: id });
      store().ingestStreamEvent({ id: "m1", chatId: "-1", chatTitle: "Room", text: "hi", sessionId: id });
    });
    expect(document.querySelectorAll("[data-event-id='m1']")).toHaveLength(1);
    expect(screen.getByText("1 message")).toBeInTheDocument();
  });

  describe("counts", () => {
    afterEach(() => store().setLanguage("en"));
    // The header counts messages, not the notes of dropped ones.
    it.each<["en" | "pt", number, number, string, string]>([
      ["en", 1, 1, "1 message", "1 message not kept here: the stream keeps the newest 400 and passes over what comes too fast or too large."],
      ["en", 2, 3, "2 messages", "3 messages not kept here: the stream keeps the newest 400 and passes over what comes too fast or too large."],
      ["pt", 1, 1, "1 mensagem", "1 mensagem não guardada aqui: o fluxo guarda as 400 mais recentes e deixa passar o que chega depressa demais ou grande demais."],
      ["pt", 2, 3, "2 mensagens", "3 mensagens não guardadas aqui: o fluxo guarda as 400 mais recentes e deixa passar o que chega depressa demais ou grande demais."],
    ])("%s: %i messages and %i dropped read in the right number", async (language, messages, dropped, header, note) => {
      const id = store().createSession("Case");
      store().setLanguage(language);
      render(<TelegramTab />);
      credentials();
      await waitFor(() => expect(bridge.callsOf("telegram_status").length).toBeGreaterThan(0));
      const batch = Array.from({ length: messages }, (_, i) => ({ id: `m${i}`, chatId: "-1", chatTitle: "Room", text: "hi", sessionId: id }));
      act(() => store().ingestStreamEvents(batch, [{ sessionId: id, count: dropped }]));
      expect(document.querySelector(".tg-count")?.textContent).toBe(header);
      expect(document.querySelector(".tg-drop-notice")?.textContent).toBe(note);
    });
  });

  it("draws only the cards near the view of a full stream, and keeps the focused card as a burst pushes it down", async () => {
    const id = store().createSession("Case");
    render(<TelegramTab />);
    credentials();
    await screen.findByText(/Connected as/);
    const burst = (from: number, count: number) =>
      Array.from({ length: count }, (_, i) => ({ id: `m${from + i}`, chatId: "-1", chatTitle: "Room", text: `text ${from + i}`, sessionId: id }));
    act(() => store().ingestStreamEvents(burst(0, 450)));
    expect(screen.getByText("400 messages")).toBeInTheDocument();
    const drawn = () => [...document.querySelectorAll<HTMLElement>(".tg-card")].map((c) => c.dataset.eventId);
    expect(drawn()[0]).toBe("m449");
    expect(drawn().length).toBeGreaterThan(3);
    expect(drawn().length).toBeLessThan(40);

    const button = document.querySelector<HTMLButtonElement>("[data-event-id='m447'] button")!;
    act(() => button.focus());
    act(() => store().ingestStreamEvents(burst(450, 200)));
    expect(drawn()[0]).toBe("m649");
    expect(drawn()).toContain("m447");
    expect(document.activeElement).toBe(button);
    expect(drawn().length).toBeLessThan(60);
  });

  it("shows start, stop and join outcomes in the status line", async () => {
    store().createSession("Case");
    bridge
      .on("telegram_start_monitor", () => {
        throw "Failed to start monitor: denied";
      })
      .on("telegram_join_chat", () => ({ id: "-2", title: "Joined room", username: null }))
      .on("telegram_stop_monitor", () => {
        throw "poisoned lock: another task failed inside";
      });
    render(<TelegramTab />);
    credentials();
    const input = await screen.findByPlaceholderText(en.telegram.joinPlaceholder);
    const joinButton = screen.getByRole("button", { name: en.telegram.join });
    expect(joinButton).toBeDisabled();
    fireEvent.change(input, { target: { value: "  @room " } });
    fireEvent.click(joinButton);
    expect(await screen.findByText("Joined Joined room")).toBeInTheDocument();
    expect(input).toHaveValue("");

    fireEvent.click(screen.getByRole("button", { name: en.telegram.startMonitor }));
    expect(await screen.findByText("Failed to start monitor: denied")).toBeInTheDocument();

    bridge.on("telegram_start_monitor", () => null);
    fireEvent.click(screen.getByRole("button", { name: en.telegram.startMonitor }));
    fireEvent.click(await screen.findByRole("button", { name: en.telegram.stopMonitor }));
    expect(await screen.findByText("poisoned lock: another task failed inside")).toBeInTheDocument();
    expect(screen.getAllByText(en.telegram.live).length).toBeGreaterThan(0);
  });

  it("drops the started line once the monitor has ended on its own", async () => {
    const id = store().createSession("Case");
    store().addMonitoredChat({ id: "-1", title: "Room", username: null, platform: "telegram" });
    bridge.on("telegram_start_monitor", () => null);
    render(<TelegramTab />);
    credentials();
    fireEvent.click(await screen.findByRole("button", { name: en.telegram.startMonitor }));
    expect(await screen.findByText(en.telegram.monitorStarted)).toBeInTheDocument();
    // The bridge went away: the monitor's end arrives without a stop from the analyst.
    act(() => store().telegramMonitorStopped(id));
    expect(screen.queryByText(en.telegram.monitorStarted)).toBeNull();
    expect(await screen.findByRole("button", { name: en.telegram.startMonitor })).toBeInTheDocument();
  });

  // The chat just picked, its history still loading, and Start: the monitor's process ends at once
  // (its end overtakes the start's answer). The history's line, coming later, takes the status
  // line; the Start still ends in a visible reason, not in silence.
  it.each([
    { said: undefined, shown: en.telegram.monitorEndedUnexplained },
    { said: "Telegram is not signed in", shown: "Telegram is not signed in" },
  ])("a start whose monitor ends at once says so, and the history's later line does not hide it ($said)", async ({ said, shown }) => {
    const id = store().createSession("Case");
    const history = deferred<unknown>();
    bridge.on("telegram_fetch_history", () => history.promise).on("telegram_start_monitor", () => {
      store().telegramMonitorStopped(id, said, 1);
      return { monitor: 1 };
    });
    render(<TelegramTab />);
    credentials();
    fireEvent.click(await screen.findByRole("button", { name: /<b>Room<\/b>/ }));
    fireEvent.click(screen.getByRole("button", { name: en.telegram.startMonitor }));
    expect(await screen.findByText(en.telegram.monitorEndedAtStart)).toBeInTheDocument();
    await act(async () => history.resolve({ messages: [] }));
    expect(await screen.findByText(en.telegram.historyLoaded)).toBeInTheDocument();
    expect(screen.queryByText(en.telegram.live)).toBeNull();
    expect(document.querySelector(".tg-monitor-ended")?.textContent).toBe(`${en.telegram.monitorStoppedBecause} ${shown}`);
  });

  it("says why the monitor stopped where the Live mark was, as outside text, until it starts again", async () => {
    const id = store().createSession("Case");
    store().addMonitoredChat({ id: "-1", title: "Room", username: null, platform: "telegram" });
    bridge.on("telegram_start_monitor", () => null);
    render(<TelegramTab />);
    credentials();
    const ended = () => document.querySelector(".tg-monitor-ended");
    const start = async () => {
      fireEvent.click(await screen.findByRole("button", { name: en.telegram.startMonitor }));
      await screen.findByRole("button", { name: en.telegram.stopMonitor });
    };
    await start();
    // Ended by the analyst's Stop: nothing to say.
    fireEvent.click(screen.getByRole("button", { name: en.telegram.stopMonitor }));
    act(() => store().telegramMonitorStopped(id));
    await screen.findByRole("button", { name: en.telegram.startMonitor });
    expect(ended()).toBeNull();
    // Ended on its own without a word: that much is said.
    await start();
    act(() => store().telegramMonitorStopped(id));
    await screen.findByRole("button", { name: en.telegram.startMonitor });
    expect(ended()?.textContent).toBe(`${en.telegram.monitorStoppedBecause} ${en.telegram.monitorEndedUnexplained}`);

    await start();
    act(() => store().telegramMonitorStopped(id, "Telegram is not signed in \u202Egnp.exe"));
    await screen.findByRole("button", { name: en.telegram.startMonitor });
    expect(screen.queryByText(en.telegram.live)).toBeNull();
    expect(ended()).toHaveAttribute("role", "status");
    expect(ended()?.textContent).toBe("Live monitor stopped: Telegram is not signed in \u202Bgnp.exe");
    expect(ended()?.querySelector("bdi")).toHaveTextContent("Telegram is not signed in");
    act(() => store().setLanguage("pt"));
    expect(ended()?.textContent).toMatch(/^Monitor ao vivo parado: Telegram is not signed in/);
    act(() => store().setLanguage("en"));

    await start();
    expect(ended()).toBeNull();
    act(() => store().telegramMonitorStopped(id, "x".repeat(100_000)));
    await waitFor(() => expect(ended()).not.toBeNull());
    expect(ended()!.querySelector("bdi")!.textContent!.length).toBeLessThanOrEqual(16_384);
    expect(ended()!.textContent).toContain(en.limits.textCut);
  });
});
