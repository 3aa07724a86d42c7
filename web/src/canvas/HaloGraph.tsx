import {
  Background,
  BackgroundVariant,
  Controls,
  MiniMap,
  ReactFlow,
  useReactFlow,
  type Connection,
  type Edge,
  type Node,
} from "@xyflow/react";
import { useEffect, useMemo, useRef, type MutableRefObject } from "react";
import { isDarkTheme, kindColor } from "../graph";
import { useDictionary } from "../ui/useDictionary";
import { getActiveSession, useAppStore } from "../store";
import { fitKey, haloNodeChanges, haloStyle, haloVisibleNodes, needsHaloLayout } from "./haloModel";
import { LARGE_GRAPH_EDGES } from "./widgetModel";
import { useAfterFirstDraw } from "./useAfterFirstDraw";
import { useGraphHandlers } from "./useGraphHandlers";
import { useWidgetGraph } from "./useWidgetGraph";
import { haloNodeTypes } from "./HaloNode";
import { CanvasEmptyState, WatchlistStrip } from "./overlays";
import { LargeGraphContext, edgeTypes } from "./SignalEdgeView";
import { FocusRingWidth } from "./FocusRingWidth";
import type { InvestigationSession } from "../session";

const NONE: never[] = [];
const PRO = { hideAttribution: true };
const SNAP: [number, number] = [24, 24];
const MINIMAP_MASK = "color-mix(in srgb, var(--halo-card) 78%, transparent)";
// Scrolling pans; the platform's zoom modifier (Control here, Command on a Mac) with scroll zooms.
const ZOOM_KEY = typeof navigator !== "undefined" && /Mac/.test(navigator.platform) ? "Meta" : "Control";

const minimapColor = (node: Node) => {
  const type = (node.data as { haloType?: unknown } | undefined)?.haloType;
  return kindColor(typeof type === "string" ? type : "telegram");
};

// An orbit node has one handle each way, so every connection runs from "out" to "in".
const haloConnection = (made: Connection): Connection => ({ ...made, sourceHandle: "out", targetHandle: "in" });

type HaloInput = Pick<InvestigationSession, "nodes" | "monitorStreams">;

/** Refits once the widget has the new nodes, each time the shown ids change; never on drags. */
function HaloFit({ shownKey, remembered }: { shownKey: string; remembered: MutableRefObject<string> }) {
  const { fitView } = useReactFlow();
  useEffect(() => {
    if (shownKey === "" || shownKey === remembered.current) return;
    remembered.current = shownKey;
    const frame = requestAnimationFrame(() => void fitView({ padding: 0.28, duration: 320 }));
    return () => cancelAnimationFrame(frame);
  }, [shownKey, fitView, remembered]);
  return null;
}

export function HaloGraph() {
  const t = useDictionary();
  const session = useAppStore(getActiveSession);
  const agentRunning = useAppStore((s) => s.agentRunning);
  const theme = useAppStore((s) => s.theme);
  const ensureHaloLayout = useAppStore((s) => s.ensureHaloLayout);
  // The last fitted id list lives with the view, also while the widget is gone.
  const fitted = useRef("");

  const nodes = Array.isArray(session?.nodes) ? session.nodes : NONE;
  const edges = Array.isArray(session?.edges) ? session.edges : NONE;
  const monitorStreams = session?.monitorStreams;
  const selectedNodeId = typeof session?.selectedNodeId === "string" ? session.selectedNodeId : null;

  const shown = useMemo(
    () => haloVisibleNodes({ nodes, monitorStreams } as HaloInput).nodes,
    [nodes, monitorStreams],
  );
  const { widgetNodes, widgetEdges, heldNode, ariaLabelConfig } = useWidgetGraph(haloStyle, shown, edges, selectedNodeId);
  const shownKey = fitKey(widgetNodes);

  const empty = widgetNodes.length === 0 && !agentRunning;
  const large = widgetEdges.length >= LARGE_GRAPH_EDGES;
  const layoutDue = !empty && needsHaloLayout(shown);
  useEffect(() => {
    if (layoutDue) ensureHaloLayout();
  }, [layoutDue, shown, ensureHaloLayout]);

  const handlers = useGraphHandlers(heldNode, haloNodeChanges, haloConnection);
  const drawn = useAfterFirstDraw(session?.id ?? null);

  return (
    <div className={`graph-style-halo halo-graph relative h-full w-full${large ? " graph-large" : ""}`}>
      <div className="halo-graph-chrome">
        <span className="halo-graph-badge">{t.graph.halo}</span>
        {!empty && <span className="halo-graph-hint">{t.graph.haloHint}</span>}
      </div>
      {empty ? (
        <CanvasEmptyState />
      ) : (
        <>
          <WatchlistStrip />
          <LargeGraphContext.Provider value={large}>
            <ReactFlow
              className="halo-flow"
              nodes={widgetNodes as unknown as Node[]}
              edges={widgetEdges as unknown as Edge[]}
              nodeTypes={haloNodeTypes}
              edgeTypes={edgeTypes}
              {...handlers}
              colorMode={isDarkTheme(theme) ? "dark" : "light"}
              minZoom={0.25}
              maxZoom={2}
              selectNodesOnDrag={false}
              panOnDrag
              panOnScroll
              zoomOnScroll={false}
              zoomOnPinch
              zoomActivationKeyCode={ZOOM_KEY}
              multiSelectionKeyCode="Shift"
              selectionKeyCode="Shift"
              nodeDragThreshold={2}
              connectOnClick
              snapToGrid
              snapGrid={SNAP}
              proOptions={PRO}
              ariaLabelConfig={ariaLabelConfig}
            >
              <HaloFit shownKey={shownKey} remembered={fitted} />
              <FocusRingWidth />
              <Background variant={BackgroundVariant.Dots} gap={24} size={1} color="var(--halo-dot-color)" className="halo-flow-bg" />
              <Controls position="bottom-left" showInteractive={false} className="halo-flow-controls" style={{ margin: 12 }} />
              {drawn && (
                <MiniMap
                  position="bottom-right"
                  className="halo-minimap"
                  style={{ width: 118, height: 76, margin: 12 }}
                  nodeColor={minimapColor}
                  maskColor={MINIMAP_MASK}
                  pannable
                  zoomable
                />
              )}
            </ReactFlow>
          </LargeGraphContext.Provider>
        </>
      )}
    </div>
  );
}
