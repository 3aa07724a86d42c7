import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { en, pt } from "../i18n";
import { setBridge } from "../native/bridge";
import type { FakeBridge } from "../native/fake";
import { resetPersistence } from "../session";
import { initialState, useAppStore } from "../store";
import { installDomShims, installVaultBridge } from "../test/views";
import { SettingsDialog } from "../desk/settings/SettingsDialog";
import { resetTelegramSignIn } from "./telegramSignIn";
import { TelegramTab } from "./TelegramTab";

installDomShims();
let bridge: FakeBridge;
const pristine = useAppStore.getState();
const store = () => useAppStore.getState();
const refuse = (failure: string) => () => {
  throw failure;
};

beforeEach(() => {
  localStorage.clear();
  resetPersistence();
  useAppStore.setState({ ...pristine, ...initialState() }, true);
  store().markIntegrationConfigUnread();
  resetTelegramSignIn();
  bridge = installVaultBridge()
    .on("load_integration_config", () => null)
    .on("save_integration_config", () => null)
    .on("telegram_status", () => ({ authorized: true, username: "ana", firstName: null, phone: null }))
    .on("telegram_list_dialogs", () => ({ dialogs: [{ id: "-42", title: "Room", username: null, kind: "channel" }] }));
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  store().setLanguage("pt");
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  setBridge(null);
});

describe("the bridge's refusals in the Portuguese desk", () => {
  it("a join, a history load and a monitor's end say a named refusal from the dictionary, and anything else as it came", async () => {
    const id = store().createSession("Caso");
    act(() => store().setIntegrationConfig({ telegramApiId: "1", telegramApiHash: "h" }));
    render(<TelegramTab />);
    const input = await screen.findByPlaceholderText(pt.telegram.joinPlaceholder);
    const join = async (target: string, failure: string) => {
      bridge.on("telegram_join_chat", refuse(failure));
      fireEvent.change(input, { target: { value: target } });
      fireEvent.click(screen.getByRole("button", { name: pt.telegram.join }));
      await vi.waitFor(() => expect(bridge.callsOf("telegram_join_chat").at(-1)?.args).toMatchObject({ request: { target } }));
    };
    const cases: [string, string, string][] = [
      ["zz", "[telegram:join-target-invalid] Not a public username or invite link: zz",
        "Não é um nome de usuário público nem um link de convite: zz"],
      ["@AnaLind", "[telegram:join-target-not-public] @analind is not a public group or channel",
        "@AnaLind não é um grupo ou canal público"],
      ["@news", "[telegram:not-signed-in] Telegram is not signed in", "O Telegram não está autenticado"],
      // A code the page does not know keeps the bridge's text; a failure without one stays whole.
      ["@news", "[telegram:slow-mode] Wait a minute", "Wait a minute"],
      ["@news", "FloodWaitError: A wait of 30 seconds is required", "FloodWaitError: A wait of 30 seconds is required"],
      ["@news", "[Telegram] [telegram:x]", "[Telegram] [telegram:x]"],
    ];
    for (const [target, failure, shown] of cases) {
      await join(target, failure);
      expect(await screen.findByText(shown)).toHaveAttribute("dir");
    }

    bridge.on("telegram_fetch_history", refuse("[telegram:chat-not-found] Chat -42 is not among this account's chats"));
    fireEvent.click(await screen.findByRole("button", { name: /Room/ }));
    expect(await screen.findByText("O chat -42 não está entre os chats desta conta")).toBeInTheDocument();

    bridge.on("telegram_start_monitor", () => null);
    fireEvent.click(await screen.findByRole("button", { name: pt.telegram.startMonitor }));
    await screen.findByRole("button", { name: pt.telegram.stopMonitor });
    act(() => store().telegramMonitorStopped(id, "[telegram:not-signed-in] Telegram is not signed in"));
    const ended = () => document.querySelector(".tg-monitor-ended")?.textContent;
    await vi.waitFor(() => expect(ended()).toBe(`${pt.telegram.monitorStoppedBecause} ${pt.telegram.refusals.notSignedIn}`));
    // The reason follows the display language.
    act(() => store().setLanguage("en"));
    expect(ended()).toBe("Live monitor stopped: Telegram is not signed in");
  });

  it("a chat list refused after a refused join says so in the desk's language, with no refusal name on screen", async () => {
    store().createSession("Caso");
    act(() => store().setIntegrationConfig({ telegramApiId: "1", telegramApiHash: "h" }));
    render(<TelegramTab />);
    const input = await screen.findByPlaceholderText(pt.telegram.joinPlaceholder);
    await screen.findByRole("button", { name: /Room/ });
    // Telegram signed the account out meanwhile: the join and the list after it are refused alike.
    bridge
      .on("telegram_join_chat", refuse("[telegram:not-signed-in] Telegram is not signed in"))
      .on("telegram_list_dialogs", refuse("[telegram:not-signed-in] Telegram is not signed in"));
    fireEvent.change(input, { target: { value: "@news" } });
    fireEvent.click(screen.getByRole("button", { name: pt.telegram.join }));
    await vi.waitFor(() => expect(bridge.callsOf("telegram_list_dialogs")).toHaveLength(2));
    await act(async () => undefined);
    expect(screen.getByText(pt.telegram.refusals.notSignedIn)).toBeInTheDocument();
    expect(document.body.textContent).not.toContain("[telegram:");
    // Join disabled itself while it ran: the focus is back in the emptied field.
    expect(document.activeElement).toBe(input);
  });

  it("the sign-in says the phone's and the code's refusals in the display language", async () => {
    const user = userEvent.setup();
    render(<SettingsDialog />);
    useAppStore.setState({ integrationConfig: { ...store().integrationConfig, telegramApiId: "1234", telegramApiHash: "abcd" } });
    bridge.on("telegram_status", () => ({ authorized: false, username: null, firstName: null, phone: null }));
    act(() => store().openSettings("telegram"));
    const telegram = pt.integrations.telegram;
    const sendCode = screen.getByRole("button", { name: telegram.sendCode });
    const cases: [string, string][] = [
      // Telegram out of reach: the desk's words, with what the library said as the detail.
      ["[telegram:connection-failed] ConnectionError: Connection to Telegram failed 5 time(s)",
        "Não foi possível alcançar o Telegram: verifique a conexão com a internet e tente novamente " +
          "(ConnectionError: Connection to Telegram failed 5 time(s))"],
      ["[telegram:phone-missing] Enter the phone number of the Telegram account", pt.telegram.refusals.phoneMissing],
      ["[telegram:phone-invalid] A Telegram phone number is digits in international format, e.g. +15551234567",
        "Um número de telefone do Telegram tem só dígitos, em formato internacional, ex. +5511912345678"],
    ];
    const phone = screen.getByLabelText(telegram.phoneLabel, { selector: "input" });
    for (const [failure, shown] of cases) {
      bridge.on("telegram_send_code", refuse(failure));
      await user.click(sendCode);
      // A refusal reads as one, and the focus goes to the field to correct.
      const line = await screen.findByText(shown);
      expect(line).toHaveAttribute("role", "alert");
      expect(line).toHaveClass("settings-telegram-refusal");
      expect(document.activeElement).toBe(phone);
    }
    act(() => store().setLanguage("en"));
    expect(await screen.findByText(en.telegram.refusals.phoneInvalid)).toBeInTheDocument();
    act(() => store().setLanguage("pt"));

    bridge.on("telegram_send_code", () => ({ phoneCodeHash: "h" }));
    await user.type(phone, "+15550001");
    await user.click(sendCode);
    const sent = await screen.findByText(telegram.codeSent);
    expect(sent).toHaveAttribute("role", "status");
    expect(sent).not.toHaveClass("settings-telegram-refusal");
    // Sent: the focus waits in the code field, where the code goes next.
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: telegram.codePlaceholder }));
    bridge.on("telegram_sign_in", refuse("[telegram:code-missing] Enter the login code that Telegram sent"));
    await user.type(screen.getByRole("textbox", { name: telegram.codePlaceholder }), "1");
    await user.click(screen.getByRole("button", { name: telegram.signIn }));
    expect(await screen.findByText("Digite o código de acesso que o Telegram enviou")).toBeInTheDocument();
  });
});
