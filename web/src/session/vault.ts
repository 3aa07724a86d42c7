// Page client of the secure store's vault commands.
import { call } from "../native/commands";
import { isRecord } from "../native/untrusted";
import { normalizeSessionMap, type SessionMap } from "./model";

export interface WorkspacePayload {
  sessions: SessionMap;
  activeSessionId: string | null;
}

/** A workspace as delivered, before its cases are normalised. */
interface RawWorkspacePayload {
  sessions: Record<string, unknown>;
  activeSessionId: string | null;
}

/** Reads a vault answer: a payload object, its JSON text, or a bare sessions map of older versions.
 *  Throws for an answer that holds something unreadable. */
function readWorkspacePayload(value: unknown): RawWorkspacePayload | null {
  let answer = value;
  if (typeof answer === "string") {
    try {
      answer = JSON.parse(answer);
    } catch {
      console.error("[Lumivane] secureVaultLoad: invalid JSON string from backend");
      // Something is stored that this page cannot read: a failed load, so nothing saves over it.
      throw new Error("invalid JSON string from backend");
    }
  }
  if (!isRecord(answer)) return null;
  if (!("sessions" in answer)) return { sessions: answer, activeSessionId: null };
  const { sessions, activeSessionId } = answer;
  if (sessions !== null && !isRecord(sessions)) throw new Error("stored sessions are not a map");
  return {
    sessions: sessions ?? {},
    activeSessionId: typeof activeSessionId === "string" ? activeSessionId : null,
  };
}

export function normalizeWorkspacePayload(raw: RawWorkspacePayload): WorkspacePayload {
  return { sessions: normalizeSessionMap(raw.sessions), activeSessionId: raw.activeSessionId };
}

export async function secureVaultLoad(): Promise<RawWorkspacePayload | null> {
  return readWorkspacePayload(await call("secure_vault_load"));
}

/** Writes the workspace; `liveBatch` is the newest live batch it holds (the store ignores it, the
 *  shell lets go of the batches it no longer needs to keep). `seq` numbers the page's saves in the
 *  order it made them: the store refuses one older than a save it already committed. */
export async function secureVaultSave(payload: WorkspacePayload, liveBatch = 0, seq?: number): Promise<void> {
  await call("secure_vault_save", {
    payload: JSON.stringify({ sessions: payload.sessions, activeSessionId: payload.activeSessionId }),
    liveBatch,
    ...(seq === undefined ? {} : { seq }),
  });
}

export async function secureMigrateLegacy(sessionsJson: string | null, accountsJson: string | null): Promise<void> {
  await call("secure_migrate_legacy", { sessionsJson, accountsJson });
}
