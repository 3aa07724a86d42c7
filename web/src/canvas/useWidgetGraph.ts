// The widget's nodes and edges for either graph style: each stored record through the style's
// allow-list, each id once (a repeated id would confuse the widget's lookups), and the same widget
// object again for a record that did not change, so the widget redraws only what changed.
import { useMemo, useState } from "react";
import { cachedMapper, sameDrawnNode, type WidgetEdge, type WidgetGraphStyle } from "./widgetModel";

type NodeKey = { index: number; selected: boolean };
type EdgeKey = { ids: ReadonlySet<string> };

function onceEach<T extends { id: string }>(built: readonly (T | null)[]): T[] {
  const seen = new Set<string>();
  return built.filter((item): item is T => item !== null && !seen.has(item.id) && (seen.add(item.id), true));
}

/** `style` is read once, when the view mounts. */
export function useWidgetGraph<N extends { id: string }>(
  style: WidgetGraphStyle<N>,
  nodes: readonly unknown[],
  edges: readonly unknown[],
  selectedNodeId: string | null,
): { widgetNodes: N[]; widgetEdges: WidgetEdge[]; heldNode: (id: string) => N | undefined } {
  const [nodeMapper] = useState(() =>
    cachedMapper<N, NodeKey>(
      (record, key) => style.node(record, key.index, key.selected),
      (a, b) => a.index === b.index && a.selected === b.selected,
      sameDrawnNode,
    ),
  );
  const [edgeMapper] = useState(() =>
    cachedMapper<WidgetEdge, EdgeKey>((record, key) => style.edge(record, key.ids), (a, b) => a.ids === b.ids),
  );
  const widgetNodes = useMemo(
    () =>
      onceEach(
        nodeMapper.map(nodes, (record, index) => ({
          index,
          selected: selectedNodeId !== null && (record as { id?: unknown } | null)?.id === selectedNodeId,
        })),
      ),
    [nodeMapper, nodes, selectedNodeId],
  );
  const idKey = widgetNodes.map((n) => n.id).join("\u0000");
  const shownIds = useMemo(() => new Set(widgetNodes.map((n) => n.id)), [idKey]);
  const widgetEdges = useMemo(
    () => onceEach(edgeMapper.map(edges, () => ({ ids: shownIds }))),
    [edgeMapper, edges, shownIds],
  );
  return { widgetNodes, widgetEdges, heldNode: nodeMapper.held };
}
