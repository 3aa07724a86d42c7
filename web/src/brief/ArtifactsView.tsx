import { useMemo } from "react";
import { Clock, Download, FileText, Shield } from "lucide-react";
import { useCountText, useDictionary } from "../ui/useDictionary";
import { useAppStore } from "../store";
import { useActiveSession } from "../store/hooks";
import type { InvestigationSession } from "../session";
import { readBrief } from "./shown";
import "./brief.css";

const AUDIT_SHOWN = 40;

interface AuditRow {
  summary: string;
  action: string;
  at: string;
}

function auditRows(session: InvestigationSession): AuditRow[] {
  const log: unknown[] = Array.isArray(session.auditLog) ? session.auditLog : [];
  return log.map((entry) => {
    const e = entry !== null && typeof entry === "object" ? (entry as Record<string, unknown>) : {};
    const text = (v: unknown) => (typeof v === "string" ? v : "");
    return { summary: text(e.summary), action: text(e.action), at: text(e.at) };
  });
}

/** An audit time in the system's own date-and-time form; a text that is no time shows as it is. */
function localTime(at: string): string {
  const date = new Date(at);
  return Number.isNaN(date.getTime()) ? at : date.toLocaleString();
}

function canGenerate(session: InvestigationSession): boolean {
  const stream = session.monitorStreams?.telegram;
  return (
    (Array.isArray(session.nodes) && session.nodes.length > 0) ||
    (Array.isArray(stream) && stream.length > 0) ||
    session.scanLoaded === true
  );
}

/** The artifacts tab: the case's audit trail and its review brief. */
export function ArtifactsView() {
  const t = useDictionary();
  const counted = useCountText();
  const session = useActiveSession();
  const openBrief = useAppStore((s) => s.openBrief);
  const brief = useMemo(() => readBrief(session?.briefData ?? null), [session?.briefData]);
  if (!session) return null;
  const rows = auditRows(session);

  return (
    <div className="flex h-full min-h-0 flex-col">
      <header className="lv-chrome-bar bg-surface gap-3">
        <h2 className="font-display text-sm">{t.nav.artifacts}</h2>
        <p className="truncate text-xs text-text-secondary">{t.artifacts.subtitle}</p>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="artifacts-column">
          <section className="surface-card artifacts-card" aria-labelledby="artifacts-audit-title">
            <div className="flex items-start gap-3">
              <Shield size={18} className="text-accent mt-0.5 shrink-0" aria-hidden />
              <div className="min-w-0">
                <h3 id="artifacts-audit-title" className="text-sm font-semibold">
                  {t.artifacts.auditTitle}
                </h3>
                <p className="truncate text-xs text-text-secondary">
                  {`${typeof session.title === "string" ? session.title : ""} · ${counted(t.artifacts.eventCount, rows.length)}`}
                </p>
              </div>
            </div>
            {rows.length === 0 ? (
              <p className="text-xs text-text-secondary">{t.artifacts.auditEmpty}</p>
            ) : (
              <ul className="artifacts-audit-list">
                {rows.slice(0, AUDIT_SHOWN).map((row, i) => (
                  <li key={i}>
                    <Clock size={13} className="mt-0.5 shrink-0 text-text-tertiary" aria-hidden />
                    <div className="min-w-0">
                      <p className="text-xs [overflow-wrap:anywhere]">{row.summary}</p>
                      <p className="artifacts-audit-time">{`${localTime(row.at)} · ${row.action}`}</p>
                    </div>
                  </li>
                ))}
              </ul>
            )}
          </section>

          {brief ? (
            <section className="surface-card artifacts-card" aria-labelledby="artifacts-brief-title">
              <p className="drovant-label">Review brief</p>
              <div>
                <h3 id="artifacts-brief-title" className="text-sm font-semibold [overflow-wrap:anywhere]">
                  {brief.title}
                </h3>
                <p className="text-xs text-text-secondary [overflow-wrap:anywhere]">{brief.reference}</p>
              </div>
              <div>
                <button type="button" className="btn-primary px-3 py-2" onClick={openBrief}>
                  <Download size={14} aria-hidden />
                  {t.brief.exportPdf}
                </button>
              </div>
              {brief.sections.slice(0, 3).map((section, i) => (
                <div key={i} className="flex flex-col gap-1">
                  <h4 className="text-accent text-xs font-semibold">{section.title}</h4>
                  <ul className="flex flex-col gap-1">
                    {section.items.slice(0, 3).map((item, j) => (
                      <li key={j} className="text-xs text-text-secondary [overflow-wrap:anywhere]">
                        {item}
                      </li>
                    ))}
                  </ul>
                </div>
              ))}
            </section>
          ) : (
            <div className="surface-inset artifacts-empty">
              <FileText size={28} className="text-text-tertiary" aria-hidden />
              <p className="max-w-sm text-sm text-text-secondary">{t.artifacts.empty}</p>
              <button type="button" className="btn-impact px-3 py-2" disabled={!canGenerate(session)} onClick={openBrief}>
                {t.artifacts.generateBrief}
              </button>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
