import { cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { en } from "../i18n";
import { setBridge } from "../native/bridge";
import { FakeBridge } from "../native/fake";
import { StorageKeys } from "../session/storage";
import { SignInScreen } from "./SignInScreen";
import { authStore, connectWorkspace } from "./store";
import { appWorkspace, loadWorkspace } from "../desk/load";

const account = { id: "u-1", name: "Ana", email: "ana@example.org", role: "analyst", createdAt: "2026-01-01T00:00:00.000Z" };

function hostBridge(answers: { login?: () => unknown; register?: () => unknown } = {}): FakeBridge {
  const bridge = new FakeBridge()
    .on("secure_auth_login", answers.login ?? (() => ({ user: account, token: "t" })))
    .on("secure_auth_register", answers.register ?? (() => ({ user: account, token: "t" })))
    .on("secure_migrate_legacy", () => null)
    .on("secure_vault_load", () => null)
    .on("secure_vault_save", () => null);
  setBridge(bridge);
  return bridge;
}

const commandsSent = (bridge: FakeBridge) => bridge.calls.map((c) => c.cmd);

// Signing in waits for the workspace's chunk; load it once here, not inside a test's time limit.
beforeAll(async () => {
  connectWorkspace(appWorkspace);
  await loadWorkspace();
}, 30_000);

beforeEach(() => {
  localStorage.clear();
  authStore.getState().hydrate();
});

afterEach(() => {
  cleanup();
  setBridge(null);
});

async function openRegister(user: ReturnType<typeof userEvent.setup>) {
  await user.click(screen.getByRole("tab", { name: en.auth.register }));
  await user.type(screen.getByLabelText(en.auth.nameLabel), "Ana");
  await user.type(screen.getByLabelText(en.auth.emailLabel), "ana@example.org");
}

describe("sign-in screen", () => {
  it("signs in and loads the workspace before showing it", async () => {
    const user = userEvent.setup();
    const bridge = hostBridge();
    render(<SignInScreen />);
    await user.type(screen.getByLabelText(en.auth.emailLabel), "ana@example.org");
    await user.type(screen.getByLabelText(en.auth.passcodeLabel), "passcode1");
    await user.click(screen.getByRole("button", { name: en.auth.signIn }));

    await waitFor(() => expect(authStore.getState().isAuthenticated).toBe(true), { timeout: 5000 });
    expect(commandsSent(bridge)[0]).toBe("secure_auth_login");
    expect(commandsSent(bridge)).toContain("secure_vault_load");
  }, 15_000);

  it.each([
    ["invalid", en.auth.errors.invalid],
    ["Keychain error: no service", en.auth.errors.invalid],
    ["dataKeyOfAnotherAccount", en.auth.errors.keyOfAnotherAccount],
  ])("shows the login failure %s as its line", async (message, line) => {
    const user = userEvent.setup();
    hostBridge({
      login: () => {
        throw message;
      },
    });
    render(<SignInScreen />);
    await user.type(screen.getByLabelText(en.auth.emailLabel), "ana@example.org");
    await user.type(screen.getByLabelText(en.auth.passcodeLabel), "x");
    await user.click(screen.getByRole("button", { name: en.auth.signIn }));
    expect(await screen.findByRole("alert")).toHaveTextContent(line);
  });

  it("refuses differing passcodes without calling the host", async () => {
    const user = userEvent.setup();
    const bridge = hostBridge();
    render(<SignInScreen />);
    await openRegister(user);
    await user.type(screen.getByLabelText(en.auth.passcodeLabel), "passcode1");
    await user.type(screen.getByLabelText(en.auth.confirmPasscodeLabel), "passcode2");
    await user.click(screen.getByRole("button", { name: en.auth.createAccount }));

    expect(await screen.findByRole("alert")).toHaveTextContent(en.auth.errors.mismatch);
    expect(commandsSent(bridge).filter((cmd) => cmd.startsWith("secure_auth"))).toEqual([]);
  });

  it("drops the mismatch line once the passcodes agree, whichever field is corrected", async () => {
    const user = userEvent.setup();
    hostBridge();
    render(<SignInScreen />);
    await openRegister(user);
    const passcode = screen.getByLabelText(en.auth.passcodeLabel);
    const confirm = screen.getByLabelText(en.auth.confirmPasscodeLabel);
    await user.type(passcode, "passcode1");
    await user.type(confirm, "passcode2");
    await user.click(screen.getByRole("button", { name: en.auth.createAccount }));
    expect(await screen.findByRole("alert")).toHaveTextContent(en.auth.errors.mismatch);

    // Still differing while typed: the line stays.
    await user.type(confirm, "{Backspace}");
    expect(screen.getByRole("alert")).toHaveTextContent(en.auth.errors.mismatch);
    await user.type(confirm, "1");
    expect(screen.queryByRole("alert")).toBeNull();

    // Corrected from the first field this time.
    await user.type(passcode, "x");
    await user.click(screen.getByRole("button", { name: en.auth.createAccount }));
    expect(await screen.findByRole("alert")).toHaveTextContent(en.auth.errors.mismatch);
    await user.type(passcode, "{Backspace}");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each([
    ["exists", en.auth.errors.exists],
    ["AES-256-GCM authentication failed", en.auth.errors.otherAccount],
    ["disk full", en.auth.errors.validation],
  ])("shows the register failure %s as its line", async (message, line) => {
    const user = userEvent.setup();
    hostBridge({
      register: () => {
        throw message;
      },
    });
    render(<SignInScreen />);
    await openRegister(user);
    await user.type(screen.getByLabelText(en.auth.passcodeLabel), "passcode1");
    await user.type(screen.getByLabelText(en.auth.confirmPasscodeLabel), "passcode1");
    await user.click(screen.getByRole("button", { name: en.auth.createAccount }));
    expect(await screen.findByRole("alert")).toHaveTextContent(line);
  });

  it("prefills the last e-mail, refills an emptied field, and clears the error on switching", async () => {
    const user = userEvent.setup();
    localStorage.setItem(StorageKeys.lastEmail, "ana@example.org");
    authStore.getState().hydrate();
    hostBridge({
      login: () => {
        throw "invalid";
      },
    });
    render(<SignInScreen />);
    const email = screen.getByLabelText(en.auth.emailLabel);
    expect(email).toHaveValue("ana@example.org");
    await user.clear(email);
    expect(email).toHaveValue("ana@example.org");

    await user.type(screen.getByLabelText(en.auth.passcodeLabel), "wrong");
    await user.click(screen.getByRole("button", { name: en.auth.signIn }));
    await screen.findByRole("alert");
    await user.click(screen.getByRole("tab", { name: en.auth.register }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  // Enter pressed twice while the host still works: one request, and the form says what it waits
  // for while the workspace is held elsewhere.
  it.each([
    ["login", en.auth.signIn, "secure_auth_login"],
    ["register", en.auth.createAccount, "secure_auth_register"],
  ] as const)("sends one %s for Enter pressed twice and says that it waits", async (mode, button, command) => {
    const user = userEvent.setup();
    let answer: (value: unknown) => void = () => undefined;
    const slow = () => new Promise((resolve) => (answer = resolve));
    const bridge = hostBridge({ login: slow, register: slow });
    render(<SignInScreen />);
    if (mode === "register") {
      await openRegister(user);
      await user.type(screen.getByLabelText(en.auth.passcodeLabel), "passcode1");
      await user.type(screen.getByLabelText(en.auth.confirmPasscodeLabel), "passcode1");
    } else {
      await user.type(screen.getByLabelText(en.auth.emailLabel), "ana@example.org");
      await user.type(screen.getByLabelText(en.auth.passcodeLabel), "passcode1");
    }
    await user.keyboard("{Enter}{Enter}");
    await user.click(screen.getByRole("button", { name: button }));
    expect(await screen.findByRole("status", {}, { timeout: 2000 })).toHaveTextContent(en.auth.waitingForWorkspace);
    expect(commandsSent(bridge).filter((cmd) => cmd.startsWith("secure_auth"))).toEqual([command]);
    expect(screen.getByRole("button", { name: button })).toHaveAttribute("aria-disabled", "true");

    answer({ user: account, token: "t" });
    await waitFor(() => expect(authStore.getState().isAuthenticated).toBe(true), { timeout: 5000 });
    expect(commandsSent(bridge).filter((cmd) => cmd.startsWith("secure_auth"))).toEqual([command]);
  }, 15_000);

  it("takes a new submit once a failed one has answered, with no waiting line left", async () => {
    const user = userEvent.setup();
    const bridge = hostBridge({
      login: () => {
        throw "invalid";
      },
    });
    render(<SignInScreen />);
    await user.type(screen.getByLabelText(en.auth.emailLabel), "ana@example.org");
    await user.type(screen.getByLabelText(en.auth.passcodeLabel), "wrong{Enter}");
    expect(await screen.findByRole("alert")).toHaveTextContent(en.auth.errors.invalid);
    await user.keyboard("{Enter}");
    await waitFor(() => expect(bridge.callsOf("secure_auth_login")).toHaveLength(2));
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.getByLabelText(en.auth.passcodeLabel)).toHaveFocus();
  });

  it("shows and hides the passcode", async () => {
    const user = userEvent.setup();
    hostBridge();
    render(<SignInScreen />);
    const field = screen.getByLabelText(en.auth.passcodeLabel);
    expect(field).toHaveAttribute("type", "password");
    expect(field).toHaveAttribute("autocomplete", "current-password");
    await user.click(screen.getByRole("button", { name: en.auth.showPasscode }));
    expect(field).toHaveAttribute("type", "text");
    expect(screen.getByRole("button", { name: en.auth.hidePasscode })).toHaveAttribute("aria-pressed", "true");
  });
});
