import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createStore } from "zustand/vanilla";
import type { AuthState } from "../auth/store";
import { getDictionary } from "../i18n";
import { setBridge } from "../native/bridge";
import type { IntegrationConfigPayload, IntegrationStatusPayload } from "../native/commands";
import { FakeBridge } from "../native/fake";
import { StorageKeys } from "../session";
import { downloadCaseExport } from "../store/caseExport";
import { getActiveSession, useAppStore } from "../store";
import {
  defaultIntegrationConfig,
  keepLocalIntegrationCopy,
  loadInitialIntegrationConfig,
  readAddress,
  SECRETS_VERSION,
  withoutPassword,
  type AddressFault,
} from "../session/integrations";
import { followSignIns } from "../desk/followSignIns";
import {
  checkTelegramSignIn,
  resetTelegramSignIn,
  saveTelegramCredentials,
  sendTelegramCode,
  setCode,
  setPhone,
  signInTelegram,
  telegramSignInStore,
} from "../telegram/telegramSignIn";

const pristine = useAppStore.getState();

const addressCases: { address: string; verdict: "accepted" | "password" | "invalid"; shown: string }[] = JSON.parse(
  readFileSync(join(__dirname, "../../../tests/fixtures/gateway_addresses.json"), "utf8"),
).cases;
const faultOf: Record<string, AddressFault | null> = { accepted: null, password: "passwordNotEncoded", invalid: "notAnAddress" };
const store = () => useAppStore.getState();
let bridge: FakeBridge;

const secrets = {
  hermesApiKey: "sk-nous-SECRET-1",
  nvidiaApiKey: "nvapi-SECRET-2",
  openaiApiKey: "sk-SECRET-3",
  telegramApiId: "777001",
  telegramApiHash: "hash-SECRET-4",
};
const stored: IntegrationConfigPayload = {
  ...defaultIntegrationConfig(),
  ...secrets,
  hermesGatewayUrl: "http://127.0.0.1:8642",
};

function status(patch: Partial<IntegrationStatusPayload> = {}): IntegrationStatusPayload {
  return {
    hermesOnline: true,
    hermesMessage: "Gateway online",
    hermesGatewayUrl: "http://127.0.0.1:8642",
    nvidiaKeyConfigured: true,
    nemotronViaHermes: true,
    skillsScan: true,
    skillsCorrelate: true,
    skillsBrief: false,
    nvidiaOnline: true,
    nvidiaMessage: "NVIDIA NIM reachable",
    hermesModel: "nvidia/nemotron-3-ultra-550b-a55b",
    hermesBinary: "/usr/bin/hermes",
    ...patch,
  };
}

/** A bridge for the integration commands; `load` answers the stored configuration. */
function integrationBridge(load: () => unknown = () => stored): FakeBridge {
  return new FakeBridge()
    .on("load_integration_config", load)
    .on("save_integration_config", () => null)
    .on("ensure_hermes_gateway", () => ({ online: true, url: "", version: null, message: "" }))
    .on("integration_status", () => status())
    .on("hermes_health", () => ({ online: false, url: "", version: null, message: "down" }))
    .on("secure_vault_save", () => null);
}

const order = () => bridge.calls.map((c) => c.cmd).filter((cmd) => cmd !== "secure_vault_save");

beforeEach(() => {
  localStorage.clear();
  useAppStore.setState(pristine, true);
  store().markIntegrationConfigUnread();
  bridge = integrationBridge();
  setBridge(bridge);
  resetTelegramSignIn();
});

afterEach(() => {
  vi.restoreAllMocks();
  setBridge(null);
  delete (window as { webkit?: unknown }).webkit;
});

describe("the initial configuration and the local copy", () => {
  const local = () => localStorage.getItem(StorageKeys.integrations);

  it.each([
    {
      name: "another marker drops the old copy, secrets and all",
      marker: "2025-old",
      copy: { hermesGatewayUrl: "https://old.example", hermesApiKey: "leaked" },
      shell: false,
      gateway: defaultIntegrationConfig().hermesGatewayUrl,
      left: null,
    },
    {
      name: "outside the shell only the two addresses are taken",
      marker: SECRETS_VERSION,
      copy: { hermesGatewayUrl: "https://kept.example", nvidiaApiKey: "leaked", hermesApiKey: "leaked" },
      shell: false,
      gateway: "https://kept.example",
      left: "kept",
    },
    {
      name: "inside the shell the copy is never read",
      marker: SECRETS_VERSION,
      copy: { hermesGatewayUrl: "https://kept.example" },
      shell: true,
      gateway: defaultIntegrationConfig().hermesGatewayUrl,
      left: "kept",
    },
  ])("$name", ({ marker, copy, shell, gateway, left }) => {
    localStorage.setItem(StorageKeys.secretsVersion, marker);
    localStorage.setItem(StorageKeys.integrations, JSON.stringify(copy));
    if (shell) (window as { webkit?: unknown }).webkit = { messageHandlers: { lumivane: { postMessage: async () => "null" } } };
    const config = loadInitialIntegrationConfig();
    expect(config).toEqual({ ...defaultIntegrationConfig(), hermesGatewayUrl: gateway });
    expect(localStorage.getItem(StorageKeys.secretsVersion)).toBe(SECRETS_VERSION);
    expect(local() === null ? null : "kept").toBe(left);
  });

  // The table the native tests read as well: both sides judge and show every address alike.
  it.each(addressCases)("the address $address is $verdict and shown as $shown", ({ address, verdict, shown }) => {
    expect(readAddress(address)).toEqual({ fault: faultOf[verdict], shown });
    expect(withoutPassword(address)).toBe(shown);
  });

  it.each([
    { shell: false, gateway: "https://gateway/base" },
    { shell: true, gateway: defaultIntegrationConfig().hermesGatewayUrl },
  ])("a copy an older page kept with a password is rewritten without it (in the shell: $shell)", ({ shell, gateway }) => {
    localStorage.setItem(StorageKeys.secretsVersion, SECRETS_VERSION);
    localStorage.setItem(
      StorageKeys.integrations,
      JSON.stringify({ theme: "x", hermesGatewayUrl: "https://analyst:pw-OLD@gateway/base", nvidiaNimEndpoint: "https://u:pw-NIM@nim/v1" }),
    );
    if (shell) (window as { webkit?: unknown }).webkit = { messageHandlers: { lumivane: { postMessage: async () => "null" } } };
    expect(loadInitialIntegrationConfig().hermesGatewayUrl).toBe(gateway);
    expect(JSON.parse(local()!)).toEqual({ theme: "x", hermesGatewayUrl: "https://gateway/base", nvidiaNimEndpoint: "https://nim/v1" });
  });

  it("a broken copy gives the defaults", () => {
    localStorage.setItem(StorageKeys.secretsVersion, SECRETS_VERSION);
    localStorage.setItem(StorageKeys.integrations, "{not json");
    expect(loadInitialIntegrationConfig()).toEqual(defaultIntegrationConfig());
  });

  it.each([
    ["keeps other keys but drops secrets", JSON.stringify({ theme: "x", telegramApiHash: "old" }), { theme: "x" }],
    ["rewrites an unreadable copy", "[broken", {}],
  ])("the copy %s", (_name, before, others) => {
    localStorage.setItem(StorageKeys.integrations, before);
    keepLocalIntegrationCopy(stored);
    expect(JSON.parse(local()!)).toEqual({ ...others, hermesGatewayUrl: stored.hermesGatewayUrl, nvidiaNimEndpoint: stored.nvidiaNimEndpoint });
  });
});

describe("no secret leaves the native store", () => {
  it("not into local storage, the console or the case export", async () => {
    const logged: unknown[][] = [];
    for (const method of ["log", "info", "warn", "error", "debug"] as const) {
      vi.spyOn(console, method).mockImplementation((...args: unknown[]) => void logged.push(args));
    }
    let exported = "";
    URL.createObjectURL = vi.fn((blob: Blob) => {
      const reader = new FileReader();
      reader.onload = () => (exported = String(reader.result));
      reader.readAsText(blob);
      return "blob:x";
    });
    URL.revokeObjectURL = vi.fn();
    bridge.on("save_integration_config", () => {
      throw "disk full";
    });

    await store().hydrateIntegrationConfig();
    store().setIntegrationConfig({ hermesApiKey: "typed-SECRET-5" });
    await store().saveIntegrationConfig();
    await saveTelegramCredentials("typed-id-SECRET-6", "typed-hash-SECRET-7");
    store().createSession("Harbour watch");
    store().openBrief();
    downloadCaseExport(getActiveSession(store())!);
    await vi.waitFor(() => expect(exported).not.toBe(""));

    const everything = [
      JSON.stringify({ ...localStorage }),
      JSON.stringify(logged.map((args) => args.map(String))),
      exported,
    ].join("\n");
    for (const secret of [...Object.values(secrets), "typed-SECRET-5", "typed-id-SECRET-6", "typed-hash-SECRET-7"]) {
      expect(everything).not.toContain(secret);
    }
    expect(JSON.parse(localStorage.getItem(StorageKeys.integrations)!)).toEqual({
      hermesGatewayUrl: stored.hermesGatewayUrl,
      nvidiaNimEndpoint: stored.nvidiaNimEndpoint,
    });
  });
});

describe("start-up and saving", () => {
  it("start-up loads, makes the gateway ready with the merged configuration, then status, then health", async () => {
    store().setIntegrationConfig({ nvidiaNimEndpoint: "" });
    await store().hydrateIntegrationConfig();
    expect(order()).toEqual(["load_integration_config", "ensure_hermes_gateway", "integration_status", "hermes_health"]);
    expect(bridge.callsOf("ensure_hermes_gateway")[0].args).toEqual({ config: stored });
    expect(store().integrationConfig).toEqual(stored);
    // Health comes last and decides.
    expect([store().hermesOnline, store().nvidiaReady]).toEqual([false, true]);
  });

  it.each([
    ["nothing stored", () => null],
    [
      "a failed load",
      () => {
        throw "no home";
      },
    ],
  ])("start-up with %s keeps the defaults and skips the gateway step", async (_name, load) => {
    bridge.on("load_integration_config", load);
    await store().hydrateIntegrationConfig();
    expect(order()).toEqual(["load_integration_config", "integration_status", "hermes_health"]);
    expect(store().integrationConfig).toEqual(defaultIntegrationConfig());
  });

  it("a failed status empties the status and NVIDIA readiness but keeps hermesOnline for health to decide", async () => {
    useAppStore.setState({ integrationStatus: status(), hermesOnline: true, nvidiaReady: true });
    bridge.on("integration_status", () => {
      throw "offline";
    });
    await store().refreshIntegrationStatus();
    expect([store().integrationStatus, store().nvidiaReady, store().hermesOnline]).toEqual([null, false, true]);
    bridge.on("hermes_health", () => {
      throw "offline";
    });
    await store().refreshAgentHealth();
    expect(store().hermesOnline).toBe(false);
  });

  it.each([
    { name: "a save", fails: false, calls: ["save_integration_config", "ensure_hermes_gateway", "integration_status", "hermes_health"] },
    { name: "a failed save skips the gateway step", fails: true, calls: ["save_integration_config", "integration_status", "hermes_health"] },
  ])("$name, then status and health", async ({ fails, calls }) => {
    await store().hydrateIntegrationConfig();
    bridge.calls.length = 0;
    if (fails) {
      bridge.on("save_integration_config", () => {
        throw "Permission denied";
      });
    }
    const outcome = await store().saveIntegrationConfig();
    expect(outcome).toEqual(fails ? { ok: false, error: "Permission denied" } : { ok: true });
    expect(order()).toEqual(calls);
  });

  it("an address typed key by key reaches local storage only when saved, and without its password", async () => {
    await store().hydrateIntegrationConfig();
    const typed = "http://ana:pw-TYPED@127.0.0.1:8642";
    for (let i = 1; i <= typed.length; i++) {
      store().setIntegrationConfig({ hermesGatewayUrl: typed.slice(0, i) });
      expect(localStorage.getItem(StorageKeys.integrations) ?? "").not.toContain("pw-T");
    }
    expect(await store().saveIntegrationConfig()).toEqual({ ok: true });
    expect(JSON.parse(localStorage.getItem(StorageKeys.integrations)!).hermesGatewayUrl).toBe("http://127.0.0.1:8642");
  });

  // Each refused address of the shared table, in either field and language: the refusal names the
  // way to write it, and nothing is written or asked before it (no local copy, no store, no status).
  it.each(
    addressCases
      .filter((c) => c.verdict !== "accepted" && c.address.trim() === c.address)
      .flatMap((c, i) => [{ ...c, key: i % 2 ? "nvidiaNimEndpoint" : "hermesGatewayUrl", language: i % 3 ? "en" : "pt" } as const]),
  )("$address in $key is refused ($language) and nothing is written before the refusal", async ({ address, verdict, key, language }) => {
    await store().hydrateIntegrationConfig();
    localStorage.removeItem(StorageKeys.integrations);
    useAppStore.setState({ language });
    bridge.calls.length = 0;
    const before = store().savedIntegrationConfig;
    store().setIntegrationConfig({ [key]: address });
    const outcome = await store().saveIntegrationConfig();
    const texts = getDictionary(language).integrations;
    expect(outcome).toEqual({ ok: false, error: verdict === "password" ? texts.passwordNotEncoded : texts.addressNotValid });
    expect(order()).toEqual([]);
    expect(localStorage.getItem(StorageKeys.integrations)).toBeNull();
    expect(store().savedIntegrationConfig).toBe(before);

    // Refresh asks about what is saved, never about the refused address.
    await store().refreshIntegrationStatus();
    expect((bridge.callsOf("integration_status")[0].args.config as IntegrationConfigPayload)[key]).toBe(before[key]);
  });
});

describe("the stored configuration after sign-in", () => {
  function authStub() {
    return createStore<Pick<AuthState, "isAuthenticated">>()(() => ({ isAuthenticated: false }));
  }

  it("is read again at each sign-in", async () => {
    bridge.on("load_integration_config", () => null); // locked before sign-in
    await store().hydrateIntegrationConfig();
    expect(store().integrationConfig.hermesApiKey).toBe("");

    const auth = authStub();
    const stop = followSignIns(auth as never);
    bridge.on("load_integration_config", () => stored);
    auth.setState({ isAuthenticated: true });
    await vi.waitFor(() => expect(store().integrationConfig).toEqual(stored));
    auth.setState({ isAuthenticated: false });
    auth.setState({ isAuthenticated: true });
    await vi.waitFor(() => expect(bridge.callsOf("load_integration_config")).toHaveLength(3));
    stop();
  });

  it("a save before any read fills the fields the page never saw instead of writing blanks over them", async () => {
    bridge.on("load_integration_config", () => null);
    await store().hydrateIntegrationConfig(); // before sign-in: nothing readable
    bridge.on("load_integration_config", () => stored);
    store().setIntegrationConfig({ hermesGatewayUrl: "http://localhost:9000", nvidiaApiKey: "nvapi-new" });
    await store().saveIntegrationConfig();
    expect(bridge.callsOf("save_integration_config")[0].args).toEqual({
      config: { ...stored, hermesGatewayUrl: "http://localhost:9000", nvidiaApiKey: "nvapi-new" },
    });
    // Once read, an emptied field is saved empty: the analyst cleared it.
    store().setIntegrationConfig({ openaiApiKey: "" });
    await store().saveIntegrationConfig();
    expect((bridge.callsOf("save_integration_config")[1].args.config as IntegrationConfigPayload).openaiApiKey).toBe("");
    expect(bridge.callsOf("load_integration_config")).toHaveLength(2);
  });
});

describe("Telegram sign-in", () => {
  const flow = () => telegramSignInStore.getState();

  beforeEach(() => {
    bridge
      .on("telegram_send_code", () => ({ phoneCodeHash: "hash-1" }))
      .on("telegram_sign_in", () => ({ ok: true }))
      .on("telegram_status", () => ({ authorized: true, username: "ana_r", firstName: "Ana", phone: null }));
  });

  it.each([
    ["a save that went through says so", null, { key: "integrations.telegram.credsSaved" }],
    ["a failed save shows its failure, not saved", "Keychain error: locked", { text: "Keychain error: locked", refused: true }],
  ])("%s", async (_name, failure, line) => {
    if (failure) {
      bridge.on("save_integration_config", () => {
        throw failure;
      });
    }
    await saveTelegramCredentials("1234", "abcd");
    expect(store().integrationConfig).toMatchObject({ telegramApiId: "1234", telegramApiHash: "abcd" });
    expect(flow().status).toEqual(line);
  });

  it("sends the code with the saved credentials, keeps the hash for the sign-in, and forgets it once signed in", async () => {
    setPhone("+15551234567");
    await sendTelegramCode("1234", "abcd");
    expect(order().slice(0, 2)).toEqual(["load_integration_config", "save_integration_config"]);
    expect(bridge.callsOf("telegram_send_code")[0].args).toEqual({ request: { phone: "+15551234567", apiId: "1234", apiHash: "abcd" } });
    expect([flow().phoneCodeHash, flow().status, flow().busy]).toEqual(["hash-1", { key: "integrations.telegram.codeSent" }, null]);

    setCode("55123");
    await signInTelegram();
    expect(bridge.callsOf("telegram_sign_in")[0].args).toEqual({
      request: { phone: "+15551234567", code: "55123", phoneCodeHash: "hash-1", apiId: "1234", apiHash: "abcd" },
    });
    expect(flow()).toMatchObject({ authorized: true, userName: "ana_r", phoneCodeHash: "", status: { key: "integrations.telegram.signedIn" } });
  });

  it("a refused code keeps the hash so the analyst can correct the code", async () => {
    bridge.on("telegram_sign_in", () => {
      throw "PHONE_CODE_INVALID";
    });
    await sendTelegramCode("1234", "abcd");
    setCode("00000");
    await signInTelegram();
    expect(flow()).toMatchObject({ authorized: false, phoneCodeHash: "hash-1", status: { text: "PHONE_CODE_INVALID" } });
  });

  it("signing in asks for a typed code; without a code sent it sends an empty hash; a failed status keeps the account signed in", async () => {
    useAppStore.setState({ integrationConfig: { ...store().integrationConfig, telegramApiId: "1", telegramApiHash: "h" } });
    bridge.on("telegram_status", () => {
      throw "bridge crashed";
    });
    // Without a code nothing is asked: Telegram would take it for a request of a new code.
    await signInTelegram();
    expect(bridge.callsOf("telegram_sign_in")).toEqual([]);
    setCode("55123");
    await signInTelegram();
    expect((bridge.callsOf("telegram_sign_in")[0].args.request as { phoneCodeHash: string }).phoneCodeHash).toBe("");
    expect(flow()).toMatchObject({ authorized: true, userName: null, status: { text: "bridge crashed" } });
  });

  it("a code is not sent when the credentials could not be stored", async () => {
    bridge.on("save_integration_config", () => {
      throw "disk full";
    });
    await sendTelegramCode("1234", "abcd");
    expect(bridge.callsOf("telegram_send_code")).toEqual([]);
    expect(flow()).toMatchObject({ status: { text: "disk full" }, busy: null });
  });

  it("the sign-in check: no call without both credentials, and an older answer never overrides a newer one", async () => {
    await checkTelegramSignIn({ ...stored, telegramApiHash: "" });
    expect(bridge.callsOf("telegram_status")).toEqual([]);
    expect(flow().authorized).toBe(false);

    const answers: ((v: unknown) => void)[] = [];
    bridge.on("telegram_status", () => new Promise((resolve) => answers.push(resolve)));
    const older = checkTelegramSignIn(stored);
    const newer = checkTelegramSignIn(stored);
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1]({ authorized: false, username: null, firstName: null, phone: null });
    answers[0]({ authorized: true, username: "stale", firstName: null, phone: null });
    await Promise.all([older, newer]);
    expect([flow().authorized, flow().userName]).toEqual([false, null]);
  });

  it("a check still on its way at sign-out answers nothing for the next sign-in's first check", async () => {
    const answers: ((v: unknown) => void)[] = [];
    bridge.on("telegram_status", () => new Promise((resolve) => answers.push(resolve)));
    const before = checkTelegramSignIn(stored);
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    resetTelegramSignIn(); // sign-out
    const after = checkTelegramSignIn(stored);
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[0]({ authorized: true, username: "previous_account", firstName: null, phone: null });
    await before;
    expect([flow().check, flow().userName]).toEqual(["checking", null]);
    answers[1]({ authorized: false, username: null, firstName: null, phone: null });
    await after;
    expect([flow().check, flow().authorized]).toEqual(["known", false]);
  });
});
