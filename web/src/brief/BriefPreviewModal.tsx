import { useEffect, useMemo, useRef, useState } from "react";
import { AnimatePresence, motion } from "motion/react";
import { Download, FileText, X } from "lucide-react";
import { useDictionary } from "../i18n/useDictionary";
import { failureText } from "../native/bridge";
import { getActiveSession, useAppStore } from "../store";
import { useOverlayLayer } from "../views/Modal";
import { ThemePortal } from "../views/ThemePortal";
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

export function BriefPreview({ open, data, onClose }: Props) {
  const t = useDictionary();
  const theme = useAppStore((s) => s.theme);
  const brief = useMemo(() => readBrief(data), [data]);
  const shown = open && brief !== null;
  // The export's flag and status belong to the modal and outlive its closing.
  const [running, setRunning] = useState(false);
  const [status, setStatus] = useState<ExportStatus | null>(null);
  const panel = useRef<HTMLDivElement>(null);
  useOverlayLayer({ open: shown, kind: "dialog", element: panel, onClose });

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
    <ThemePortal theme={theme}>
      <AnimatePresence>
        {shown && (
          <motion.div
            key="brief-backdrop"
            className="session-modal-backdrop"
            data-testid="brief-backdrop"
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            exit={{ opacity: 0 }}
            transition={{ duration: 0.2 }}
            onMouseDown={(e) => e.target === e.currentTarget && onClose()}
          />
        )}
        {shown && (
          <motion.div
            key="brief-panel"
            ref={panel}
            role="dialog"
            aria-modal="true"
            aria-labelledby="brief-preview-title"
            tabIndex={-1}
            className="brief-preview-panel surface-card"
            initial={{ opacity: 0, scale: 0.95, y: 16 }}
            animate={{ opacity: 1, scale: 1, y: 0 }}
            exit={{ opacity: 0, scale: 0.95, y: 16 }}
            transition={{ duration: 0.2 }}
          >
            <header className="brief-preview-header">
              <FileText size={18} className="brief-accent shrink-0" aria-hidden />
              <div className="min-w-0 flex-1">
                <p className="brief-preview-label">{t.brief.preview}</p>
                <h2 id="brief-preview-title" className="brief-preview-title">
                  {brief.title}
                </h2>
              </div>
              <button type="button" className="brief-icon-button" aria-label={t.settings.close} onClick={onClose}>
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
                  <h3 className="brief-accent">{section.title}</h3>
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
          </motion.div>
        )}
      </AnimatePresence>
    </ThemePortal>
  );
}
