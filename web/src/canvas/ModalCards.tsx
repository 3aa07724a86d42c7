import { Check, Clock, LoaderCircle, MessageSquare, X } from "lucide-react";
import { useId, useRef, type ReactNode } from "react";
import { buildNodeDetailView, tasksForNode } from "../graph/nodeTasks";
import type { CanvasNode } from "../graph";
import { useDictionary } from "../ui/useDictionary";
import type { AgentPresence } from "../session";
import { getActiveSession, useAppStore } from "../store";
import { TelegramIcon } from "../ui/BrandMark";
import { useOverlayLayer } from "../ui/Modal";
import { ThemePortal } from "../ui/ThemePortal";
import { HermesIcon, NvidiaIcon } from "./icons";
import { isolate, OutsideText } from "../ui/OutsideText";
import { activeWork, stageStatusLine } from "./panelRules";

const NO_PRESENCES: AgentPresence[] = [];

/** The cards open as the agent works as well as on a click, so one that opens while the analyst is
 *  typing leaves the field its focus (and its text); Tab moves into the card, Escape closes it. */
function Backdrop({ onClose, labelledBy, className, children }: { onClose: () => void; labelledBy: string; className: string; children: ReactNode }) {
  const theme = useAppStore((s) => s.theme);
  const panel = useRef<HTMLDivElement>(null);
  useOverlayLayer({ open: true, kind: "dialog", element: panel, onClose, spareTextField: true });
  return (
    <ThemePortal theme={theme}>
      <div className="agent-stage-backdrop" onClick={onClose}>
        <div
          ref={panel}
          role="dialog"
          aria-modal="true"
          aria-labelledby={labelledBy}
          tabIndex={-1}
          className={className}
          onClick={(event) => event.stopPropagation()}
        >
          {children}
        </div>
      </div>
    </ThemePortal>
  );
}

function CloseButton({ onClose }: { onClose: () => void }) {
  const t = useDictionary();
  return (
    <button type="button" className="modal-card-close" aria-label={t.settings.close} onClick={onClose}>
      <X size={14} aria-hidden />
    </button>
  );
}

const riskColor: Record<string, string> = {
  high: "var(--drovant-impact)",
  medium: "var(--color-accent)",
  low: "oklch(59.6% 0.145 163.225)",
};

export function NodeDetailCard({ node, onClose }: { node: CanvasNode | null; onClose: () => void }) {
  const t = useDictionary();
  const titleId = useId();
  const agentRunning = useAppStore((s) => s.agentRunning);
  const presences = useAppStore((s) => getActiveSession(s)?.agentPresences ?? NO_PRESENCES);
  const assignNodeHermesTask = useAppStore((s) => s.assignNodeHermesTask);
  if (!node) return null;
  const view = buildNodeDetailView(node);
  const work = activeWork(Array.isArray(presences) ? presences : [], node.id);
  const risk = view.risk === "low" || view.risk === "medium" || view.risk === "high" ? view.risk : null;
  const observed = view.observedAt ? new Date(view.observedAt) : null;
  return (
    <Backdrop onClose={onClose} labelledBy={titleId} className="agent-stage-card drovant-frame node-detail-card">
      <div className="node-detail-scroll">
        <div className="agent-stage-header">
          <div className="agent-stage-icon-wrap shrink-0">{view.kind === "telegram" ? <TelegramIcon size={18} /> : <HermesIcon size={16} />}</div>
          <div className="min-w-0 flex-1">
            <div className="modal-card-kicker">{t.nodeDetail.types[view.kind]}</div>
            <div id={titleId} className="modal-card-title truncate" title={isolate(view.title)}>
              <OutsideText text={view.title} />
            </div>
            {view.subtitle !== undefined && (
              <div className="modal-card-subtitle truncate">
                <OutsideText text={view.subtitle} />
              </div>
            )}
          </div>
          <CloseButton onClose={onClose} />
        </div>
        {view.meta.length > 0 && (
          <dl className="node-detail-meta mt-4">
            {view.meta.map((row, i) => (
              <div key={i} className="node-detail-meta-row">
                <dt>{row.label}</dt>
                <dd className="truncate">
                  <OutsideText text={row.value} />
                </dd>
              </div>
            ))}
          </dl>
        )}
        {observed && !Number.isNaN(observed.getTime()) && (
          <div className="node-detail-observed">
            <Clock size={11} aria-hidden />
            {observed.toLocaleString()}
          </div>
        )}
        {view.body !== undefined && (
          <div className="mt-4">
            <div className="modal-card-heading">{t.nodeDetail.messageBody}</div>
            <div className="node-detail-body">
              <OutsideText text={view.body} />
            </div>
          </div>
        )}
        {view.signalTags.length > 0 && (
          <div className="mt-4">
            <div className="modal-card-heading">{t.nodeDetail.signals}</div>
            <div className="node-detail-tags">
              {view.signalTags.map((tag, i) => (
                <OutsideText as="span" key={i} className="node-detail-tag" text={tag} />
              ))}
            </div>
          </div>
        )}
        {risk && (
          <div className="node-detail-risk">
            <span className="text-text-tertiary">{t.nodeDetail.risk}: </span>
            <span className="capitalize" style={{ color: riskColor[risk] }}>
              {t.confidence[risk]}
            </span>
          </div>
        )}
        {work.length > 0 && (
          <div className="modal-card-section">
            <div className="modal-card-heading">{t.nodeDetail.activeWork}</div>
            <ul className="node-detail-work">
              {work.map((p, i) => (
                <li key={`${String(p.id)}-${i}`}>
                  <OutsideText as="div" className="font-medium text-text-primary" text={p.stage} />
                  <OutsideText as="div" className="node-detail-work-detail" text={p.detail} />
                </li>
              ))}
            </ul>
          </div>
        )}
        <div className="modal-card-section">
          <div className="node-detail-tasks-heading">
            <HermesIcon size={14} />
            {t.nodeDetail.hermesTasks}
          </div>
          <p className="node-detail-tasks-desc">{t.nodeDetail.hermesTasksDesc}</p>
          <div className="node-detail-tasks">
            {tasksForNode(node).map((taskId) => (
              <button
                key={taskId}
                type="button"
                className="node-detail-task-btn"
                disabled={agentRunning}
                onClick={() => void assignNodeHermesTask(node.id, taskId)}
              >
                <span className="node-detail-task-title">{t.nodeDetail.tasks[taskId].title}</span>
                <span className="node-detail-task-desc">{t.nodeDetail.tasks[taskId].desc}</span>
              </button>
            ))}
          </div>
          {agentRunning && (
            <div className="node-detail-running">
              <LoaderCircle size={12} className="animate-spin" aria-hidden />
              {t.nodeDetail.taskRunning}
            </div>
          )}
        </div>
      </div>
    </Backdrop>
  );
}

export function AgentStageCard({
  presence,
  onClose,
  onAccept,
}: {
  presence: AgentPresence | null;
  onClose: () => void;
  onAccept?: () => void;
}) {
  const t = useDictionary();
  const titleId = useId();
  if (!presence) return null;
  const recommendations = Array.isArray(presence.recommendations)
    ? presence.recommendations.filter((r): r is string => typeof r === "string")
    : [];
  return (
    <Backdrop onClose={onClose} labelledBy={titleId} className="agent-stage-card drovant-frame">
      <div className="agent-stage-header">
        <div className="agent-stage-icon-wrap shrink-0">{presence.agent === "nemotron" ? <NvidiaIcon size={16} /> : <HermesIcon size={16} />}</div>
        <div className="min-w-0 flex-1">
          <div className="modal-card-kicker">{stageStatusLine(presence.agent, presence.status)}</div>
          <div id={titleId} className="modal-card-title">
            <OutsideText text={presence.stage} />
          </div>
        </div>
        <CloseButton onClose={onClose} />
      </div>
      <OutsideText as="p" className="agent-stage-detail" text={presence.detail} />
      {recommendations.length > 0 && (
        <div className="mt-4">
          <div className="modal-card-heading">{t.agent.recommendations}</div>
          <ul className="agent-stage-recommendations">
            {recommendations.map((text, i) => (
              <li key={i}>
                <MessageSquare size={12} aria-hidden style={{ color: "var(--drovant-signal)" }} />
                <OutsideText as="span" text={text} />
              </li>
            ))}
          </ul>
        </div>
      )}
      <div className="agent-stage-footer">
        <button type="button" className="btn-secondary agent-stage-btn" onClick={onClose}>
          {t.agent.dismiss}
        </button>
        {presence.status === "waiting_review" && onAccept && (
          <button type="button" className="btn-impact agent-stage-btn" onClick={onAccept}>
            <Check size={12} aria-hidden />
            {t.agent.acceptStage}
          </button>
        )}
      </div>
    </Backdrop>
  );
}
