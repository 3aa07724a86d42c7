import type { InvestigationSession } from "../session";

/** "lumivane-" + the title lower-cased with each run of white space as one "-" + ".json". */
export function caseExportFileName(title: string): string {
  return `lumivane-${title.replace(/\s+/g, "-").toLowerCase()}.json`;
}

/** Offers the case as a JSON download through the web view; no native dialog. */
export function downloadCaseExport(session: InvestigationSession): void {
  const blob = new Blob([JSON.stringify(session, null, 2)], { type: "application/json" });
  const url = URL.createObjectURL(blob);
  try {
    const link = document.createElement("a");
    link.href = url;
    link.download = caseExportFileName(String(session.title ?? ""));
    link.rel = "noopener";
    document.body.appendChild(link);
    link.click();
    link.remove();
  } finally {
    URL.revokeObjectURL(url);
  }
}
