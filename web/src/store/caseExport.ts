import type { InvestigationSession } from "../session";

/** "lumivane-" + the title lower-cased with each run of white space as one "-" + ".json". */
export function caseExportFileName(title: string): string {
  return `lumivane-${title.replace(/\s+/g, "-").toLowerCase()}.json`;
}

/** Offers the case as a JSON download through the web view; no native dialog. Answers the name offered. */
export function downloadCaseExport(session: InvestigationSession): string {
  const name = caseExportFileName(String(session.title ?? ""));
  const blob = new Blob([JSON.stringify(session, null, 2)], { type: "application/json" });
  const url = URL.createObjectURL(blob);
  try {
    const link = document.createElement("a");
    link.href = url;
    link.download = name;
    link.rel = "noopener";
    document.body.appendChild(link);
    link.click();
    link.remove();
  } finally {
    URL.revokeObjectURL(url);
  }
  return name;
}

/** An export the shell has not yet reported on. */
export interface PendingExport {
  caseId: string;
  fileName: string;
}

/** Takes the export a finished download belongs to: the one offered under the name the shell
 *  reports, else the oldest (the shell may have changed the name). None when nothing waits. */
export function takePendingExport(pending: PendingExport[], suggestedName: string | undefined): PendingExport | undefined {
  const at = pending.findIndex((p) => p.fileName === suggestedName);
  return pending.splice(at < 0 ? 0 : at, 1)[0];
}
