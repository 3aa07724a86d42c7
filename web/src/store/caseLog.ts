import { newId, nowIso, type AuditEntry, type InvestigationSession } from "../session";

const COMMAND_LOG_LIMIT = 8;
const AUDIT_LOG_LIMIT = 500;

/** The log with the text first, newest eight kept. */
export function appendCommandLog(log: readonly string[], text: string): string[] {
  return [text, ...log].slice(0, COMMAND_LOG_LIMIT);
}

/** The case with a new audit entry first, newest 500 kept. Summaries are English. */
export function appendAudit<S extends InvestigationSession>(
  session: S,
  action: string,
  summary: string,
  meta?: Record<string, string>,
  actor?: string,
): S {
  const entry: AuditEntry = { id: newId(), at: nowIso(), action, summary, actor: actor ?? "analyst" };
  if (meta) entry.meta = meta;
  return { ...session, auditLog: [entry, ...(session.auditLog ?? [])].slice(0, AUDIT_LOG_LIMIT) };
}

export function logCommand<S extends InvestigationSession>(session: S, text: string): S {
  return { ...session, commandLog: appendCommandLog(session.commandLog ?? [], text) };
}
