import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../native/bridge";
import { FakeBridge } from "../native/fake";
import { StorageKeys } from "../session/storage";
import { createAuthStore, type AuthWorkspace } from "./store";

const hostUser = { id: "u-1", name: "Ana", email: "ana@example.org", role: "reviewer", createdAt: "2026-01-02T03:04:05.000Z" };

/** One log of everything the sign-in touches, host commands and workspace steps alike. */
function setup(options: { failing?: Partial<Record<string, string>>; workspaceFails?: keyof AuthWorkspace; saveRefused?: string } = {}) {
  const log: string[] = [];
  const bridge = new FakeBridge();
  for (const cmd of ["secure_auth_login", "secure_auth_register", "secure_auth_logout"] as const) {
    bridge.on(cmd, () => {
      log.push(cmd);
      const failure = options.failing?.[cmd];
      if (failure !== undefined) throw failure;
      return cmd === "secure_auth_logout" ? null : { user: hostUser, token: "tok-1" };
    });
  }
  setBridge(bridge);
  const step = (name: keyof AuthWorkspace) => async () => {
    log.push(name);
    // The workspace is loaded before the signed-in state is published, never after.
    if (name === "hydrateSessions") expect(store.getState().isAuthenticated).toBe(false);
    if (options.workspaceFails === name) throw "Vault locked";
  };
  const workspace: AuthWorkspace = {
    liveEventsReleased: async () => {
      // Live events stop before the last save: nothing taken in after it is wiped unsaved.
      expect(store.getState().signingOut).toBe(true);
      log.push("liveEventsReleased");
    },
    migrateLegacyStorage: step("migrateLegacyStorage"),
    hydrateSessions: step("hydrateSessions"),
    flushSessions: async () => {
      await step("flushSessions")();
      return options.saveRefused ?? null;
    },
    resumeSessions: () => void log.push("resumeSessions"),
    clearSessions: () => void log.push("clearSessions"),
  };
  const store = createAuthStore(workspace);
  return { log, bridge, store };
}

beforeEach(() => localStorage.clear());
afterEach(() => setBridge(null));

describe("sign-in call order", () => {
  it("logs in: host, hand-over, workspace load, then signed in", async () => {
    const { log, bridge, store } = setup();
    expect(await store.getState().login("  ANA@Example.org ", "passcode1")).toEqual({ ok: true });

    expect(log).toEqual(["secure_auth_login", "migrateLegacyStorage", "hydrateSessions"]);
    // The e-mail goes to the host exactly as typed; the host normalises it.
    expect(bridge.callsOf("secure_auth_login")[0].args).toEqual({ email: "  ANA@Example.org ", passcode: "passcode1" });
    const state = store.getState();
    expect(state.user).toEqual(hostUser);
    expect(state.token).toBe("tok-1");
    expect(localStorage.getItem(StorageKeys.lastEmail)).toBe("ana@example.org");
    expect(JSON.parse(localStorage.getItem(StorageKeys.auth)!)).toEqual({ user: hostUser });
  });

  it("sends no second sign-in while one runs: both callers get its outcome, and the next one is sent", async () => {
    const { log, store } = setup();
    const first = store.getState().login("ana@example.org", "passcode1");
    const second = store.getState().register("Ana", "ana@example.org", "passcode1", "analyst");
    expect(await Promise.all([first, second])).toEqual([{ ok: true }, { ok: true }]);
    expect(log).toEqual(["secure_auth_login", "migrateLegacyStorage", "hydrateSessions"]);
    await store.getState().login("ana@example.org", "passcode1");
    expect(log.filter((entry) => entry === "secure_auth_login")).toHaveLength(2);
  });

  it("registers with the trimmed name and the normalised e-mail", async () => {
    const { log, bridge, store } = setup();
    expect(await store.getState().register("  Ana ", " ANA@Example.ORG ", "passcode1", "reviewer")).toEqual({ ok: true });
    expect(log).toEqual(["secure_auth_register", "migrateLegacyStorage", "hydrateSessions"]);
    expect(bridge.callsOf("secure_auth_register")[0].args).toEqual({
      name: "Ana",
      email: "ana@example.org",
      passcode: "passcode1",
      role: "reviewer",
    });
  });

  it("reads a missing or empty role as analyst", async () => {
    for (const role of [undefined, null, ""]) {
      const { bridge, store } = setup();
      bridge.on("secure_auth_login", () => ({ user: { ...hostUser, role }, token: "t" }));
      await store.getState().login("ana@example.org", "x");
      expect(store.getState().user?.role).toBe("analyst");
    }
  });

  it("signs out after the pending save, whatever the host answers, and keeps the last e-mail", async () => {
    const { log, store } = setup({ failing: { secure_auth_logout: "Vault locked" } });
    await store.getState().login("ana@example.org", "passcode1");
    localStorage.setItem(StorageKeys.apiToken, "old");
    log.length = 0;

    await store.getState().logout();

    expect(log).toEqual(["liveEventsReleased", "flushSessions", "secure_auth_logout", "clearSessions"]);
    expect(store.getState()).toMatchObject({ user: null, token: null, isAuthenticated: false, signingOut: false });
    expect(localStorage.getItem(StorageKeys.auth)).toBeNull();
    expect(localStorage.getItem(StorageKeys.apiToken)).toBeNull();
    expect(localStorage.getItem(StorageKeys.lastEmail)).toBe("ana@example.org");
  });
});

describe("a sign-out whose last save is refused", () => {
  it.each([
    ["stays signed in", "staySignedIn", ["resumeSessions"], { isAuthenticated: true, signingOut: false }],
    ["signs out anyway", "signOutAnyway", ["secure_auth_logout", "clearSessions"], { isAuthenticated: false, signingOut: false, user: null }],
  ] as const)("stops before anything is let go and says why; the analyst %s", async (_case, choice, after, state) => {
    const { log, store } = setup({ saveRefused: "database or disk is full" });
    await store.getState().login("ana@example.org", "passcode1");
    log.length = 0;

    await store.getState().logout();
    expect(log).toEqual(["liveEventsReleased", "flushSessions"]);
    // Signed in still, taking no live events, until the analyst chooses.
    expect(store.getState()).toMatchObject({ isAuthenticated: true, signingOut: true, signOutRefused: "database or disk is full" });
    expect(localStorage.getItem(StorageKeys.auth)).not.toBeNull();
    await store.getState().logout(); // a second press while the choice is open changes nothing
    expect(log).toHaveLength(2);

    await store.getState()[choice]();
    expect(log.slice(2)).toEqual(after);
    expect(store.getState()).toMatchObject({ ...state, signOutRefused: null });
  });
});

describe("sign-in error mapping", () => {
  it.each([
    ["a wrong passcode", { failing: { secure_auth_login: "invalid" } }],
    ["any other host message", { failing: { secure_auth_login: "Keychain error: locked" } }],
    ["a failed workspace load", { workspaceFails: "hydrateSessions" as const }],
  ])("login answers invalid for %s and stays signed out", async (_case, options) => {
    const { store } = setup(options);
    expect(await store.getState().login("ana@example.org", "passcode1")).toEqual({ ok: false, error: "invalid" });
    expect(store.getState().isAuthenticated).toBe(false);
  });

  it("login tells a right passcode whose data key belongs to another account from a wrong one", async () => {
    const { store } = setup({ failing: { secure_auth_login: "dataKeyOfAnotherAccount" } });
    expect(await store.getState().login("ana@example.org", "passcode1")).toEqual({ ok: false, error: "keyOfAnotherAccount" });
    expect(store.getState().isAuthenticated).toBe(false);
  });

  it("signs in when the older local copy cannot be handed over, and loads the workspace", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { log, store } = setup({ workspaceFails: "migrateLegacyStorage" });
    expect(await store.getState().login("ana@example.org", "passcode1")).toEqual({ ok: true });
    expect(log).toEqual(["secure_auth_login", "migrateLegacyStorage", "hydrateSessions"]);
    expect(store.getState().isAuthenticated).toBe(true);
    warn.mockRestore();
  });

  it.each([
    ["a blank name", "   ", "ana@example.org", "passcode1"],
    ["a blank e-mail", "Ana", "  ", "passcode1"],
    ["a 7-unit passcode", "Ana", "ana@example.org", "1234567"],
    ["a passcode of 7 units once spaces count", "Ana", "ana@example.org", " 12345 "],
  ])("register refuses %s without calling the host", async (_case, name, email, passcode) => {
    const { log, store } = setup();
    expect(await store.getState().register(name, email, passcode, "analyst")).toEqual({ ok: false, error: "validation" });
    expect(log).toEqual([]);
  });

  it("counts the passcode in UTF-16 units, untrimmed", async () => {
    const { log, store } = setup();
    // Four astral characters are eight UTF-16 units.
    expect(await store.getState().register("Ana", "ana@example.org", "😀😀😀😀", "analyst")).toEqual({ ok: true });
    expect(log[0]).toBe("secure_auth_register");
  });

  it.each([
    ["exists", { failing: { secure_auth_register: "exists" } }, "exists"],
    ["validation", { failing: { secure_auth_register: "validation" } }, "validation"],
    ["the refusal of a second account on this computer", { failing: { secure_auth_register: "AES-256-GCM authentication failed" } }, "otherAccount"],
    ["any other host message", { failing: { secure_auth_register: "disk full" } }, "validation"],
    ["a failed workspace load after the account was made", { workspaceFails: "hydrateSessions" as const }, "validation"],
  ])("register maps %s", async (_case, options, error) => {
    const { store } = setup(options);
    expect(await store.getState().register("Ana", "ana@example.org", "passcode1", "analyst")).toEqual({ ok: false, error });
    expect(store.getState().isAuthenticated).toBe(false);
  });
});

describe("hydrate", () => {
  it("starts signed out and rereads the last e-mail, ignoring a stored session", () => {
    localStorage.setItem(StorageKeys.auth, JSON.stringify({ user: hostUser, token: "old" }));
    const { store } = setup();
    localStorage.setItem(StorageKeys.lastEmail, "ana@example.org");
    store.getState().hydrate();
    expect(store.getState()).toMatchObject({ isAuthenticated: false, user: null, token: null, lastEmail: "ana@example.org" });
  });
});
