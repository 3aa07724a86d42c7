import {
  Controls,
  MiniMap,
  ReactFlow,
  useReactFlow,
  useStore,
  type Node,
  type Edge,
} from "@xyflow/react";
import { useEffect, useRef } from "react";
import { getActiveSession, useAppStore } from "../store";
import { reviewNodeTypes } from "./cards";
import { CanvasEmptyState, WatchlistStrip } from "./overlays";
import { LargeGraphContext, edgeTypes } from "./SignalEdgeView";
import { LARGE_GRAPH_EDGES, reviewDeskStyle } from "./widgetModel";
import { useAfterFirstDraw } from "./useAfterFirstDraw";
import { useGraphHandlers } from "./useGraphHandlers";
import { useWidgetGraph } from "./useWidgetGraph";
import { FocusRingWidth } from "./FocusRingWidth";

const NO_NODES: never[] = [];
const PRO = { hideAttribution: true };
const SNAP: [number, number] = [16, 16];
const VIEWPORT = { x: 0, y: 0, zoom: 0.88 };
const MINIMAP_MASK = "color-mix(in srgb, var(--color-surface-muted) 70%, transparent)";

type WidgetState = { nodeLookup: Map<string, { internals: { handleBounds?: unknown } }> };

// Measured by the widget itself: a size stored by the other style (or by another case's node of
// the same id) is not this card's, and a fit on it leaves cards outside the view.
const measuredHere = (s: WidgetState): boolean => {
  if (s.nodeLookup.size === 0) return false;
  for (const node of s.nodeLookup.values()) if (node.internals.handleBounds === undefined) return false;
  return true;
};
const notWaiting = () => false;

/**
 * Fits the view when it opens with nodes, when another case opens in it, and each time the node
 * list goes from empty to non-empty; never on later additions. The fit waits until the widget has
 * measured the nodes it shows, and two frames more, so that a card whose size changed (a node
 * drawn by the other style before) is measured anew first.
 */
function useFitOnArrival(caseId: string | null, count: number, padding: number, duration: number): void {
  const { fitView } = useReactFlow();
  const pending = useRef(count > 0);
  const previous = useRef({ caseId, count });
  if (previous.current.caseId !== caseId) pending.current = count > 0;
  else if (previous.current.count === 0 && count > 0) pending.current = true;
  previous.current = { caseId, count };
  // Only while a fit waits: the walk over every node is spared on each drag step.
  const measured = useStore((pending.current ? measuredHere : notWaiting) as (s: unknown) => boolean);
  useEffect(() => {
    if (!pending.current || !measured || count === 0) return;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        pending.current = false;
        void fitView({ padding, duration });
      });
    });
    return () => cancelAnimationFrame(frame);
  }, [measured, caseId, count, fitView, padding, duration]);
}

export function ReviewDeskGraph() {
  const session = useAppStore(getActiveSession);
  const agentRunning = useAppStore((s) => s.agentRunning);

  const nodes = Array.isArray(session?.nodes) ? session.nodes : NO_NODES;
  const edges = Array.isArray(session?.edges) ? session.edges : NO_NODES;
  const selectedNodeId = typeof session?.selectedNodeId === "string" ? session.selectedNodeId : null;
  const presences = Array.isArray(session?.agentPresences) ? session.agentPresences : NO_NODES;
  const { widgetNodes, widgetEdges, heldNode, ariaLabelConfig } = useWidgetGraph(reviewDeskStyle, nodes, edges, selectedNodeId);
  useFitOnArrival(session?.id ?? null, widgetNodes.length, 0.25, 400);

  const handlers = useGraphHandlers(heldNode);
  const drawn = useAfterFirstDraw(session?.id ?? null);

  const showEmpty = nodes.length === 0 && !agentRunning && presences.length === 0;
  const large = widgetEdges.length >= LARGE_GRAPH_EDGES;
  return (
    <div className={`graph-style-drovant relative h-full w-full${large ? " graph-large" : ""}`}>
      <LargeGraphContext.Provider value={large}>
        <ReactFlow
          className="signal-flow"
          nodes={widgetNodes as unknown as Node[]}
          edges={widgetEdges as unknown as Edge[]}
          nodeTypes={reviewNodeTypes}
          edgeTypes={edgeTypes}
          {...handlers}
          defaultViewport={VIEWPORT}
          minZoom={0.35}
          maxZoom={1.8}
          snapToGrid
          snapGrid={SNAP}
          connectOnClick
          colorMode="light"
          proOptions={PRO}
          ariaLabelConfig={ariaLabelConfig}
        >
          <FocusRingWidth />
          <Controls position="bottom-left" showInteractive={false} style={{ margin: 12 }} />
          {drawn && (
            <MiniMap
              position="bottom-right"
              style={{ width: 120, height: 80, margin: 12 }}
              nodeColor="var(--drovant-signal)"
              maskColor={MINIMAP_MASK}
              pannable
              zoomable
            />
          )}
        </ReactFlow>
      </LargeGraphContext.Provider>
      {showEmpty && <CanvasEmptyState />}
      <WatchlistStrip />
    </div>
  );
}
