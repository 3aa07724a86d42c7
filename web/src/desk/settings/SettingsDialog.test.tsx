import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { authStore } from "../../auth/store";
import { en, pt } from "../../i18n";
import { setBridge } from "../../native/bridge";
import { FakeBridge } from "../../native/fake";
import { StorageKeys } from "../../session";
import { useAppStore } from "../../store";
import { installDomShims } from "../../test/views";
import { SettingsDialog } from "./SettingsDialog";
import { resetTelegramSignIn } from "../../telegram/telegramSignIn";

installDomShims();
const pristine = useAppStore.getState();
const store = () => useAppStore.getState();
let bridge: FakeBridge;

function openOn(tab: Parameters<ReturnType<typeof store>["openSettings"]>[0]) {
  act(() => store().openSettings(tab));
}

beforeEach(() => {
  localStorage.clear();
  useAppStore.setState(pristine, true);
  store().markIntegrationConfigUnread();
  bridge = new FakeBridge()
    .on("load_integration_config", () => null)
    .on("save_integration_config", () => null)
    .on("ensure_hermes_gateway", () => null)
    .on("integration_status", () => {
      throw "offline";
    })
    .on("hermes_health", () => ({ online: false }))
    .on("telegram_status", () => ({ authorized: false, username: null, firstName: null, phone: null }))
    .on("telegram_send_code", () => ({ phoneCodeHash: "kept-hash" }))
    .on("telegram_sign_in", () => null);
  setBridge(bridge);
  resetTelegramSignIn();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  setBridge(null);
});

describe("the dialog", () => {
  it("lists the nine tabs in order, switches on click, keeps focus inside and closes on Escape", async () => {
    const user = userEvent.setup();
    render(<SettingsDialog />);
    openOn("appearance");
    const dialog = screen.getByRole("dialog", { name: en.settings.title });
    const tabs = within(dialog).getAllByRole("tab");
    expect(tabs.map((t) => t.textContent)).toEqual(Object.values(en.settings.tabs));
    await user.click(tabs[7]);
    expect(store().settingsTab).toBe("setup");
    for (let i = 0; i < 12; i++) {
      await user.tab();
      expect(dialog.contains(document.activeElement)).toBe(true);
    }
    await user.keyboard("{Escape}");
    expect(store().settingsOpen).toBe(false);
    // The tab survives closing.
    openOn(undefined);
    expect(screen.getByRole("tab", { selected: true })).toHaveTextContent(en.settings.tabs.setup);
    fireEvent.mouseDown(screen.getByTestId("settings-backdrop"));
    expect(store().settingsOpen).toBe(false);
  });

  it("opens with focus on the open tab; the arrow keys, Home and End move between tabs and wrap", async () => {
    const user = userEvent.setup();
    render(<SettingsDialog />);
    openOn("graph");
    const focusedTab = () => (document.activeElement?.getAttribute("role") === "tab" ? document.activeElement.textContent : null);
    expect(focusedTab()).toBe(en.settings.tabs.graph);
    // One Tab stop for the list: only the open tab is reachable by Tab.
    expect(screen.getAllByRole("tab").map((t) => t.tabIndex)).toEqual([-1, -1, -1, 0, -1, -1, -1, -1, -1]);
    const steps: [string, keyof typeof en.settings.tabs][] = [
      ["{ArrowDown}", "hermes"],
      ["{ArrowUp}{ArrowUp}", "account"],
      ["{ArrowRight}", "graph"],
      ["{Home}", "appearance"],
      ["{ArrowUp}", "about"],
      ["{ArrowDown}", "appearance"],
      ["{End}", "about"],
    ];
    for (const [keys, tab] of steps) {
      await user.keyboard(keys);
      expect([store().settingsTab, focusedTab()]).toEqual([tab, en.settings.tabs[tab]]);
    }
  });

  it("changes the theme and the language at once", async () => {
    const user = userEvent.setup();
    render(<SettingsDialog />);
    openOn("appearance");
    await user.click(screen.getByRole("radio", { name: new RegExp(en.themes.monaco.name) }));
    expect(store().theme).toBe("monaco");
    await user.click(screen.getByRole("tab", { name: en.settings.tabs.language }));
    await user.click(screen.getByRole("radio", { name: "Português (BR)" }));
    expect(screen.getByRole("tab", { name: pt.settings.tabs.language })).toBeInTheDocument();
  });

  it("shows the analyst with an empty role row for a role without a text", () => {
    authStore.setState({ user: { id: "op-1", name: "Ana", email: "ana@example.org", role: "auditor", createdAt: "" } });
    render(<SettingsDialog />);
    openOn("account");
    const roleRow = screen.getByText(en.auth.roleLabel).parentElement!;
    expect(roleRow.textContent).toBe(en.auth.roleLabel);
    expect(screen.getByText("op-1")).toBeInTheDocument();
  });
});

describe("integration tabs", () => {
  it("the agent tab without a status shows the configured endpoint, fallbacks, and keeps keys masked", async () => {
    const user = userEvent.setup();
    render(<SettingsDialog />);
    useAppStore.setState({ savedIntegrationConfig: { ...store().savedIntegrationConfig, hermesGatewayUrl: "https://hosted.example/hermes" } });
    openOn("hermes");
    expect(screen.getByText("https://hosted.example/hermes/health")).toBeInTheDocument();
    expect(screen.getByText("nvidia/nemotron-3-ultra-550b-a55b")).toBeInTheDocument();
    expect(screen.getByText(en.integrations.hermes.offline)).toHaveClass("status-badge-neutral");

    await user.click(screen.getByRole("button", { name: new RegExp(en.integrations.credentials) }));
    const key = screen.getByLabelText(en.integrations.hermes.apiKeyLabel, { selector: "input" });
    expect(key).toHaveAttribute("type", "password");
    expect(key).toHaveAttribute("autocomplete", "off");
    await user.type(key, "sk-nous-typed");
    expect(store().integrationConfig.hermesApiKey).toBe("sk-nous-typed");
    expect(localStorage.getItem(StorageKeys.integrations) ?? "").not.toContain("sk-nous-typed");
    await user.click(screen.getByRole("button", { name: en.integrations.hermes.apiKeyLabel, pressed: false }));
    expect(key).toHaveAttribute("type", "text");

    await user.click(screen.getByRole("button", { name: en.integrations.save }));
    await vi.waitFor(() => expect(bridge.callsOf("hermes_health")).toHaveLength(1));
    expect((bridge.callsOf("save_integration_config")[0].args.config as { hermesApiKey: string }).hermesApiKey).toBe("sk-nous-typed");
  });

  it("an address typed with a password: the field and the save keep it, the status row shows it once saved and never its user part", async () => {
    const user = userEvent.setup();
    render(<SettingsDialog />);
    useAppStore.setState({ savedIntegrationConfig: { ...store().savedIntegrationConfig, hermesGatewayUrl: "http://127.0.0.1:8642" } });
    openOn("hermes");
    await user.click(screen.getByRole("button", { name: new RegExp(en.integrations.credentials) }));
    const field = screen.getByLabelText(en.integrations.hermes.gatewayUrlLabel, { selector: "input" });
    await user.clear(field);
    await user.type(field, "https://analyst:pw-TYPED-9@gateway.example/base");
    expect(field).toHaveValue("https://analyst:pw-TYPED-9@gateway.example/base");
    // Until it is saved, the status row names the saved address.
    expect(screen.getByText("http://127.0.0.1:8642/health")).toBeInTheDocument();
    expect(localStorage.getItem(StorageKeys.integrations) ?? "").not.toContain("pw-TYPED-9");

    await user.click(screen.getByRole("button", { name: en.integrations.save }));
    await vi.waitFor(() => expect(bridge.callsOf("hermes_health")).toHaveLength(1));
    const saved = bridge.callsOf("save_integration_config")[0].args.config as { hermesGatewayUrl: string };
    expect(saved.hermesGatewayUrl).toBe("https://analyst:pw-TYPED-9@gateway.example/base");
    expect(screen.getByText("https://gateway.example/base/health")).toBeInTheDocument();
    expect(document.body.textContent).not.toMatch(/pw-TYPED-9|analyst/);
    expect(JSON.parse(localStorage.getItem(StorageKeys.integrations)!).hermesGatewayUrl).toBe("https://gateway.example/base");
  });

  it.each([
    ["http://ana:2024#Spring@127.0.0.1:8642", ["2024", "Spring"]],
    ["http://ana:/pw@127.0.0.1:8642", ["/pw"]],
    ["http://ana:Tr0ub@dor#1@127.0.0.1:8642", ["Tr0ub", "dor#1"]],
    ["https://ana:p@ss/word@gw.example:8642", ["p@ss", "ss/word", "gw.example"]],
    ["http://analyst:se#cret@127.0.0.1:8642", ["se#cret", "cret"]],
  ])("%s is refused on Save with the way to write it; the tab and local storage hold none of it", async (address, pieces) => {
    const user = userEvent.setup();
    render(<SettingsDialog />);
    useAppStore.setState({ savedIntegrationConfig: { ...store().savedIntegrationConfig, hermesGatewayUrl: "http://127.0.0.1:9000" } });
    openOn("hermes");
    await user.click(screen.getByRole("button", { name: new RegExp(en.integrations.credentials) }));
    const field = screen.getByLabelText(en.integrations.hermes.gatewayUrlLabel, { selector: "input" });
    await user.clear(field);
    await user.type(field, address.replace(/[{[]/g, "$&$&"));
    await user.click(screen.getByRole("button", { name: en.integrations.save }));
    expect(await screen.findByRole("alert")).toHaveTextContent(en.integrations.passwordNotEncoded);
    expect(en.integrations.passwordNotEncoded).toContain("%40 for @");
    expect(bridge.callsOf("save_integration_config")).toHaveLength(0);
    expect(localStorage.getItem(StorageKeys.integrations)).toBeNull();

    await user.click(screen.getByRole("button", { name: en.integrations.refresh }));
    await vi.waitFor(() => expect(bridge.callsOf("integration_status")).toHaveLength(1));
    expect((bridge.callsOf("integration_status")[0].args.config as { hermesGatewayUrl: string }).hermesGatewayUrl).toBe("http://127.0.0.1:9000");
    expect(screen.getByText("http://127.0.0.1:9000/health")).toBeInTheDocument();
    const text = document.body.textContent ?? "";
    expect(pieces.filter((piece) => text.includes(piece))).toEqual([]);
  });

  it("a saved address an older version kept with a raw '@' and '#' is said as refused in the desk's language, naming no part of it", async () => {
    useAppStore.setState({
      language: "pt",
      savedIntegrationConfig: { ...store().savedIntegrationConfig, hermesGatewayUrl: "http://ana:Tr0ub@dor#1@127.0.0.1:8642" },
    });
    render(<SettingsDialog />);
    openOn("hermes");
    expect(screen.getByText(pt.integrations.savedPasswordNotEncoded)).toBeInTheDocument();
    expect(screen.getByText("http://127.0.0.1:8642/health")).toBeInTheDocument();
    expect(document.body.textContent).not.toMatch(/Tr0ub|dor#1/);
  });

  it("an emptied NIM endpoint shows NVIDIA's default in the status row while the field stays empty", async () => {
    const user = userEvent.setup();
    render(<SettingsDialog />);
    store().setIntegrationConfig({ nvidiaNimEndpoint: "https://nim.example/v1" });
    openOn("nvidia");
    await user.click(screen.getByRole("button", { name: new RegExp(en.integrations.credentials) }));
    const field = screen.getByLabelText(en.integrations.nvidia.endpointLabel, { selector: "input" });
    await user.clear(field);
    expect(field).toHaveValue("");
    expect(screen.getByText("https://integrate.api.nvidia.com/v1", { selector: ".settings-status-value" })).toBeInTheDocument();
  });
});

describe("the setup guides", () => {
  it.each([
    ["en", en, [5, 5, 5, 2], 3],
    ["pt", pt, [5, 3, 5, 1], 0],
  ] as const)("in %s show the steps and environment blocks the language has", (language, t, steps, envs) => {
    useAppStore.setState({ language });
    const { container } = render(<SettingsDialog />);
    openOn("setup");
    const guides = [t.setup.hermes, t.setup.nvidia, t.setup.telegram, t.setup.openai];
    guides.forEach((guide, i) => {
      const section = screen.getByText(guide.title).closest("section")!;
      expect(within(section).getAllByRole("listitem")).toHaveLength(steps[i]);
      const link = within(section).getByRole("link", { name: `${guide.link.label} →` });
      expect(link).toHaveAttribute("href", guide.link.url);
      expect(link).toHaveAttribute("target", "_blank");
      expect(link.getAttribute("rel")!.split(" ").sort()).toEqual(["noopener", "noreferrer"]);
    });
    expect(container.ownerDocument.querySelectorAll(".settings-step-number")[1]).toHaveTextContent("02");
    expect(document.body.querySelectorAll("pre.settings-env")).toHaveLength(envs);
  });
});

describe("the Telegram tab", () => {
  it("keeps a sent code's hash when the analyst leaves the tab, then signs in with it", async () => {
    const user = userEvent.setup();
    render(<SettingsDialog />);
    useAppStore.setState({ integrationConfig: { ...store().integrationConfig, telegramApiId: "1234", telegramApiHash: "abcd" } });
    openOn("telegram");
    expect(screen.getByText(en.integrations.telegram.credsReady)).toBeInTheDocument();
    await user.type(screen.getByLabelText(en.integrations.telegram.phoneLabel, { selector: "input" }), "+15550001");
    await user.click(screen.getByRole("button", { name: en.integrations.telegram.sendCode }));
    expect(await screen.findByText(en.integrations.telegram.codeSent)).toBeInTheDocument();

    await user.click(screen.getByRole("tab", { name: en.settings.tabs.about }));
    await user.click(screen.getByRole("tab", { name: en.settings.tabs.telegram }));

    bridge.on("telegram_status", () => ({ authorized: true, username: null, firstName: null, phone: null }));
    // No code typed, or only blanks: Sign in would ask Telegram for a new code, so it waits.
    const code = screen.getByRole("textbox", { name: en.integrations.telegram.codePlaceholder });
    const signIn = screen.getByRole("button", { name: en.integrations.telegram.signIn });
    expect(signIn).toBeDisabled();
    await user.type(code, "  ");
    expect(signIn).toBeDisabled();
    await user.clear(code);
    await user.type(code, "55123");
    expect(signIn).toBeEnabled();
    await user.click(signIn);
    expect(await screen.findByText(`${en.integrations.telegram.connectedAs} @user`)).toBeInTheDocument();
    expect(bridge.callsOf("telegram_sign_in")[0].args).toEqual({
      request: { phone: "+15550001", code: "55123", phoneCodeHash: "kept-hash", apiId: "1234", apiHash: "abcd" },
    });
    // Signed in: the card closes and the sign-in block is gone.
    expect(screen.getByText(en.integrations.telegram.sessionReady)).toBeInTheDocument();
    expect(screen.queryByLabelText(en.integrations.telegram.apiIdLabel, { selector: "input" })).toBeNull();
  });

  it("clearing a stored credential shows not signed in without asking the bridge", async () => {
    const user = userEvent.setup();
    render(<SettingsDialog />);
    useAppStore.setState({ integrationConfig: { ...store().integrationConfig, telegramApiId: "1234", telegramApiHash: "abcd" } });
    openOn("telegram");
    await vi.waitFor(() => expect(bridge.callsOf("telegram_status")).toHaveLength(1));
    await user.clear(screen.getByLabelText(en.integrations.telegram.apiHashLabel, { selector: "input" }));
    await user.click(screen.getByRole("button", { name: en.integrations.save }));
    expect(await screen.findByText(en.integrations.telegram.credsSaved)).toBeInTheDocument();
    expect(screen.getByText(en.integrations.telegram.credsMissing)).toBeInTheDocument();
    expect(screen.getByText(en.integrations.telegram.sessionMissing)).toBeInTheDocument();
    expect(bridge.callsOf("telegram_status")).toHaveLength(1);
  });
});
