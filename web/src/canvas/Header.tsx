import { Download, Eye, FileText, Link, Radar, type LucideIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { useCountText, useDictionary } from "../ui/useDictionary";
import type { ToolId } from "../session";
import { getActiveSession, useAppStore } from "../store";
import { isolate, OutsideText } from "../ui/OutsideText";
import { materialPresent, pendingCount } from "./panelRules";

type Tool = { id: ToolId; icon: LucideIcon; needsMaterial: boolean };

const tools: readonly Tool[] = [
  { id: "scan", icon: Radar, needsMaterial: false },
  { id: "watch", icon: Eye, needsMaterial: false },
  { id: "correlate", icon: Link, needsMaterial: true },
  { id: "brief", icon: FileText, needsMaterial: true },
  { id: "export", icon: Download, needsMaterial: true },
];

function useWideWindow(): boolean {
  const [wide, setWide] = useState(() => typeof window === "undefined" || window.innerWidth >= 1024);
  useEffect(() => {
    const onResize = () => setWide(window.innerWidth >= 1024);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return wide;
}

function CanvasToolbar({
  activeTool,
  hasMaterial,
  onTool,
}: {
  activeTool: string;
  hasMaterial: boolean;
  onTool: (tool: ToolId) => void;
}) {
  const t = useDictionary();
  const wide = useWideWindow();
  return (
    <div className="canvas-toolbar" role="toolbar">
      {tools.map(({ id, icon: Icon, needsMaterial }) => {
        const label = t.tools[id as keyof typeof t.tools];
        return (
          <button
            key={id}
            type="button"
            title={label}
            aria-label={label}
            disabled={needsMaterial && !hasMaterial}
            className={`canvas-tool${activeTool === id ? " canvas-tool-active" : ""}`}
            onClick={() => onTool(id)}
          >
            <Icon size={14} strokeWidth={1.75} aria-hidden />
            {wide && <span>{label}</span>}
          </button>
        );
      })}
    </div>
  );
}

export function InvestigationHeader() {
  const t = useDictionary();
  const session = useAppStore(getActiveSession);
  const setScanTarget = useAppStore((s) => s.setScanTarget);
  const handleToolAction = useAppStore((s) => s.handleToolAction);
  if (!session) return null;
  const workspaceName = String(session.workspaceName ?? "");
  const caseName = String(session.caseName ?? "");
  return (
    <header className="lv-chrome-bar investigation-header">
      {/* Both lines are cut to one line; the tooltip gives the whole text. */}
      <div className="min-w-0 flex-1">
        <div className="drovant-label truncate" title={isolate(workspaceName)}>
          <OutsideText text={workspaceName} />
        </div>
        <div className="case-header-name font-display truncate text-sm text-text-primary" title={isolate(caseName)}>
          <OutsideText text={caseName} />
        </div>
      </div>
      <div className="flex shrink-0 items-center gap-2">
        <label className="surface-input scan-target-field">
          <span className="scan-target-label">{t.canvas.scanTarget}</span>
          <input
            className="scan-target-input"
            value={typeof session.scanTarget === "string" ? session.scanTarget : ""}
            placeholder="@handle"
            onChange={(event) => setScanTarget(event.target.value)}
          />
        </label>
        <CanvasToolbar
          activeTool={String(session.activeTool)}
          hasMaterial={materialPresent(session)}
          onTool={(tool) => void handleToolAction(tool)}
        />
      </div>
    </header>
  );
}

export function GraphEditBar() {
  const t = useDictionary();
  const counted = useCountText();
  const session = useAppStore(getActiveSession);
  const removeGraphNode = useAppStore((s) => s.removeGraphNode);
  const attachAgentToNode = useAppStore((s) => s.attachAgentToNode);
  const acceptAllPendingOps = useAppStore((s) => s.acceptAllPendingOps);
  if (!session) return null;
  const selected = typeof session.selectedNodeId === "string" ? session.selectedNodeId : null;
  const pending = pendingCount(session);
  return (
    <div className="graph-edit-bar">
      <span className="drovant-label">{t.canvas.editTools}</span>
      <button type="button" className="btn-secondary edit-bar-btn" disabled={selected === null} onClick={() => selected && removeGraphNode(selected)}>
        {t.canvas.deleteNode}
      </button>
      <button type="button" className="btn-secondary edit-bar-btn" disabled={selected === null} onClick={() => selected && attachAgentToNode(selected)}>
        {t.canvas.attachAgent}
      </button>
      {pending > 0 && (
        <button type="button" className="btn-impact edit-bar-btn" onClick={() => acceptAllPendingOps()}>
          {counted(t.canvas.acceptPending, pending)}
        </button>
      )}
    </div>
  );
}
