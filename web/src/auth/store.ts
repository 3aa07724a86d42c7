import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import { secureAuthLogin, secureAuthLogout, secureAuthRegister, type HostUser } from "./client";
import { readStorage, removeStorage, StorageKeys, writeStorage } from "../session/storage";

type AuthRole = "analyst" | "reviewer";
export const authRoles: readonly AuthRole[] = ["analyst", "reviewer"];

export interface AuthUser {
  id: string;
  name: string;
  email: string;
  role: string;
  createdAt: string;
}

type AuthError = "invalid" | "exists" | "validation" | "otherAccount" | "keyOfAnotherAccount";

// What the host answers when this computer's data key belongs to another account: a new account
// could never open the workspace, so the host refuses to create it.
const OTHER_ACCOUNT_REFUSAL = "AES-256-GCM authentication failed";

function registerError(error: unknown): AuthError {
  if (error === "exists") return "exists";
  if (error === OTHER_ACCOUNT_REFUSAL) return "otherAccount";
  return "validation";
}
type AuthResult = { ok: true } | { ok: false; error: AuthError };

// What the host answers a right passcode whose account cannot open this computer's data key (the
// key was replaced by another account's registration): not the passcode's fault.
const DATA_KEY_OF_ANOTHER_ACCOUNT = "dataKeyOfAnotherAccount";

/** What signing in and out does to the workspace held by the desk store. */
export interface AuthWorkspace {
  /** Starts fetching the workspace ahead of sign-in, so that sign-in rarely waits for it. */
  prefetch?(): void;
  migrateLegacyStorage(): Promise<void>;
  hydrateSessions(): Promise<void>;
  /** Resolves once the desk takes no more live events: the shell holds later ones for the next sign-in. */
  liveEventsReleased(): Promise<void>;
  /** The last save before sign-out: resolves with the store's refusal, or null once written. */
  flushSessions(): Promise<string | null>;
  /** The analyst stays signed in after a refused last save: saving goes on. */
  resumeSessions(): void;
  clearSessions(): void;
}

export interface AuthState {
  user: AuthUser | null;
  token: string | null;
  isAuthenticated: boolean;
  /** True from a sign-out's start: the desk stops taking live events before its last save. */
  signingOut: boolean;
  /** The store's refusal of the last save of a sign-out, while the analyst chooses how to go on. */
  signOutRefused: string | null;
  lastEmail: string;
  hydrate(): void;
  login(email: string, passcode: string): Promise<AuthResult>;
  register(name: string, email: string, passcode: string, role: string): Promise<AuthResult>;
  /** Signs out after the last save; when the store refuses it, stops at `signOutRefused`. */
  logout(): Promise<void>;
  /** After a refused last save: the analyst stays signed in, and the desk takes live events again. */
  staySignedIn(): void;
  /** After a refused last save: the analyst signs out knowing what is not saved. */
  signOutAnyway(): Promise<void>;
}

function readLastEmail(): string {
  return readStorage(StorageKeys.lastEmail) ?? "";
}

function storeLastEmail(email: string): void {
  try {
    writeStorage(StorageKeys.lastEmail, email.trim().toLowerCase());
  } catch {
    // Only a convenience for the next prefill.
  }
}

// Nothing reads this key back, so the session token is kept out of it: local storage is
// plain text on disk.
function storeAuthSession(user: AuthUser): void {
  writeStorage(StorageKeys.auth, JSON.stringify({ user }));
}

function toAuthUser(user: HostUser): AuthUser {
  return {
    id: user.id,
    name: user.name,
    email: user.email,
    role: typeof user.role === "string" && user.role !== "" ? user.role : "analyst",
    createdAt: user.createdAt,
  };
}

export function createAuthStore(workspace: AuthWorkspace): StoreApi<AuthState> {
  return createStore<AuthState>()((set, get) => {
    // The host is unlocked by then; older local data is handed over before the workspace loads,
    // so the load already sees it.
    async function signIn(answer: { user: HostUser; token: string }): Promise<void> {
      // A copy the host cannot import stays where it is and is offered again at the next
      // sign-in; it must never lock the analyst out of the workspace itself.
      await workspace.migrateLegacyStorage().catch((error: unknown) => {
        console.warn("[Lumivane] Older local data was not handed over and is kept:", error);
      });
      const user = toAuthUser(answer.user);
      storeAuthSession(user);
      storeLastEmail(user.email);
      await workspace.hydrateSessions();
      set({ user, token: answer.token, isAuthenticated: true });
    }

    // One sign-in at a time: a second submit while one runs (Enter pressed twice) waits for the
    // first one's outcome instead of sending another request.
    let signingIn: Promise<AuthResult> | null = null;
    function oneSignIn(run: () => Promise<AuthResult>): Promise<AuthResult> {
      if (signingIn === null) {
        signingIn = run().finally(() => {
          signingIn = null;
        });
      }
      return signingIn;
    }

    async function endSession(): Promise<void> {
      try {
        await secureAuthLogout();
      } catch {
        // The page signs out whatever the host answers.
      }
      removeStorage(StorageKeys.apiToken);
      removeStorage(StorageKeys.auth);
      workspace.clearSessions();
      set({ user: null, token: null, isAuthenticated: false, signingOut: false, signOutRefused: null });
    }

    return {
      user: null,
      token: null,
      isAuthenticated: false,
      signingOut: false,
      signOutRefused: null,
      lastEmail: readLastEmail(),

      hydrate() {
        set({ user: null, token: null, isAuthenticated: false, signingOut: false, signOutRefused: null, lastEmail: readLastEmail() });
      },

      login(email, passcode) {
        return oneSignIn(async () => {
          try {
            await signIn(await secureAuthLogin(email, passcode));
            return { ok: true };
          } catch (error) {
            return { ok: false, error: error === DATA_KEY_OF_ANOTHER_ACCOUNT ? "keyOfAnotherAccount" : "invalid" };
          }
        });
      },

      register(name, email, passcode, role) {
        return oneSignIn(async () => {
          const trimmedName = name.trim();
          const normalisedEmail = email.trim().toLowerCase();
          if (trimmedName === "" || normalisedEmail === "" || passcode.length < 8) {
            return { ok: false, error: "validation" };
          }
          try {
            await signIn(await secureAuthRegister(trimmedName, normalisedEmail, passcode, role));
            return { ok: true };
          } catch (error) {
            return { ok: false, error: registerError(error) };
          }
        });
      },

      async logout() {
        if (get().signingOut) return;
        // A live message taken in after the last save would be wiped with the cases: the desk stops
        // taking them first, and the shell holds what comes for the next sign-in.
        set({ signingOut: true });
        let refusal: string | null;
        try {
          await workspace.liveEventsReleased();
          refusal = await workspace.flushSessions();
        } catch (error) {
          set({ signingOut: false });
          throw error;
        }
        // What the store refused exists only in this window: the analyst decides before it goes.
        // Live events stay held by the shell meanwhile.
        if (refusal !== null) set({ signOutRefused: refusal });
        else await endSession();
      },

      staySignedIn() {
        if (get().signOutRefused === null) return;
        workspace.resumeSessions();
        set({ signingOut: false, signOutRefused: null });
      },

      async signOutAnyway() {
        if (get().signOutRefused === null) return;
        set({ signOutRefused: null });
        await endSession();
      },
    };
  });
}

// The page root connects the desk's workspace: sign-in knows it only by what it does.
let connected: AuthWorkspace | null = null;

function workspace(): AuthWorkspace {
  if (connected === null) throw new Error("No workspace is connected to sign-in");
  return connected;
}

/** Hands sign-in the workspace it fills and clears; the page root calls this once, at start. */
export function connectWorkspace(next: AuthWorkspace): void {
  connected = next;
}

/** Starts fetching the workspace; the sign-in screen calls this at the analyst's first input. */
export function prefetchWorkspace(): void {
  connected?.prefetch?.();
}

export const authStore = createAuthStore({
  migrateLegacyStorage: () => workspace().migrateLegacyStorage(),
  hydrateSessions: () => workspace().hydrateSessions(),
  liveEventsReleased: () => connected?.liveEventsReleased() ?? Promise.resolve(),
  flushSessions: () => workspace().flushSessions(),
  resumeSessions: () => connected?.resumeSessions(),
  clearSessions: () => connected?.clearSessions(),
});

export function useAuthStore<T>(selector: (state: AuthState) => T): T {
  return useStore(authStore, selector);
}
