import { useEffect, useMemo, useState } from "react";
import { Download, FileText, X } from "lucide-react";
import { useDictionary } from "../ui/useDictionary";
import { failureText } from "../native/bridge";
import { getActiveSession, useAppStore } from "../store";
import { DialogFrame } from "../ui/DialogFrame";
import { exportBriefPdf, loadPdfRenderer } from "./export";
import { readBrief } from "./shown";
import type { BriefData } from "./types";
import "./brief.css";

type ExportStatus = { kind: "saved" } | { kind: "cancelled" } | { kind: "error"; detail: string };

interface Props {
  open: boolean;
  /** The stored brief, read defensively: a missing or odd field shows as empty. */
  data: unknown;
  onClose(): void;
}

/** The brief preview with its PDF export; mounted beside the workspace while signed in, it shows
 *  the open case's brief while `briefModalOpen` holds. */
export function BriefPreviewModal() {
  const open = useAppStore((s) => s.briefModalOpen);
  const data = useAppStore((s) => getActiveSession(s)?.briefData ?? null);
  const closeBrief = useAppStore((s) => s.closeBrief);
  return <BriefPreview open={open} data={data} onClose={closeBrief} />;
}

function BriefPreview({ open, data, onClose }: Props) {
  const t = useDictionary();
  const theme = useAppStore((s) => s.theme);
  const brief = useMemo(() => readBrief(data), [data]);
  const shown = open && brief !== null;
  // The export's flag and status belong to the modal and outlive its closing.
  const [running, setRunning] = useState(false);
  const [status, setStatus] = useState<ExportStatus | null>(null);

  useEffect(() => {
    // Fetch the renderer while the analyst reads, so the export starts at once.
    if (shown) loadPdfRenderer().catch(() => undefined);
  }, [shown]);

  async function exportPdf(target: BriefData) {
    setRunning(true);
    setStatus(null);
    try {
      setStatus((await exportBriefPdf(target)) ? { kind: "saved" } : { kind: "cancelled" });
    } catch (error) {
      console.error("[Lumivane] PDF export failed:", error);
      setStatus({ kind: "error", detail: failureText(error) });
    } finally {
      setRunning(false);
    }
  }

  const statusText =
    status === null
      ? null
      : status.kind === "saved"
        ? t.brief.saved
        : status.kind === "cancelled"
          ? t.brief.cancelled
          : [t.brief.error, status.detail].filter((part) => part !== "").join(" ");

  return (
    <DialogFrame
      open={shown}
      onClose={onClose}
      portalTheme={theme}
      backdropClassName="session-modal-backdrop"
      backdropTestId="brief-backdrop"
      panelClassName="brief-preview-panel surface-card"
      labelledBy="brief-preview-title"
      from={{ scale: 0.95, y: 16 }}
      duration={0.2}
    >
      {brief !== null && (
        <>
          <header className="brief-preview-header">
            <FileText size={18} className="text-accent shrink-0" aria-hidden />
            <div className="min-w-0 flex-1">
              <p className="brief-preview-label">{t.brief.preview}</p>
              <h2 id="brief-preview-title" className="brief-preview-title">
                {brief.title}
              </h2>
            </div>
            <button type="button" className="icon-button" aria-label={t.settings.close} onClick={onClose}>
              <X size={16} aria-hidden />
            </button>
          </header>

          <div className="brief-preview-body">
            <div className="brief-preview-meta">
              <span>{brief.reference}</span>
              <span>{brief.generatedAtDisplay}</span>
            </div>
            <div className="brief-preview-summary">
              <p className="brief-preview-summary-label">Executive summary</p>
              <p>{brief.executiveSummary}</p>
            </div>
            {brief.keywords.length > 0 && (
              <ul className="brief-preview-keywords" aria-label="Keywords">
                {brief.keywords.map((keyword, i) => (
                  <li key={i} className="brief-keyword-chip">
                    {keyword}
                  </li>
                ))}
              </ul>
            )}
            {brief.sections.map((section, i) => (
              <section key={i} className="brief-preview-section">
                <h3 className="text-accent">{section.title}</h3>
                <ul>
                  {section.items.map((item, j) => (
                    <li key={j}>{item}</li>
                  ))}
                </ul>
              </section>
            ))}
            <div className="human-review-badge brief-preview-notes">{brief.reviewerNotes}</div>
          </div>

          <footer className="brief-preview-footer">
            <p className="brief-preview-status" role="status">
              {statusText ?? t.brief.exportHint}
            </p>
            <button type="button" className="btn-primary px-3 py-2" disabled={running} onClick={() => void exportPdf(brief)}>
              <Download size={14} aria-hidden />
              {running ? t.brief.exporting : t.brief.exportPdf}
            </button>
          </footer>
        </>
      )}
    </DialogFrame>
  );
}
