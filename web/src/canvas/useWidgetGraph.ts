// The widget's nodes and edges for either graph style: each stored record through the style's
// allow-list, each id once (a repeated id would confuse the widget's lookups), and the same widget
// object again for a record that did not change, so the widget redraws only what changed. Each
// edge is named after the labels of the nodes it joins, in the display language.
import { useMemo, useState } from "react";
import { getDictionary, translate, type Language } from "../i18n";
import { useDisplay } from "../store/display";
import { isolate } from "../ui/OutsideText";
import { cachedMapper, sameDrawnNode, type WidgetEdge, type WidgetGraphStyle } from "./widgetModel";

type NodeKey = { index: number; selected: boolean };
/** The drawn nodes' names by id, and the language edges are named in. */
type EdgeKey = { names: ReadonlyMap<string, string>; language: Language };
type NamedNode = { id: string; type?: unknown; data?: { label?: unknown; haloType?: unknown } };

/** What stands for a node in an edge's name: its label, or its kind's name when the label is blank. */
function nodeName(node: NamedNode, language: Language): string {
  const label = node.data?.label;
  if (typeof label === "string" && label.trim() !== "") return label;
  const kind = typeof node.data?.haloType === "string" ? node.data.haloType : node.type;
  const types = getDictionary(language).nodeDetail.types;
  return typeof kind === "string" && Object.prototype.hasOwnProperty.call(types, kind) ? types[kind as keyof typeof types] : types.unknown;
}

/** An edge's spoken name: "Link from <source> to <target>", each node's name isolated. */
function namedEdge(edge: WidgetEdge | null, { names, language }: EdgeKey): WidgetEdge | null {
  if (edge === null) return null;
  const name = (id: string) => isolate(names.get(id) ?? id);
  return { ...edge, ariaLabel: translate(language, "canvas.edgeName", { source: name(edge.source), target: name(edge.target) }) };
}

function onceEach<T extends { id: string }>(built: readonly (T | null)[]): T[] {
  const seen = new Set<string>();
  return built.filter((item): item is T => item !== null && !seen.has(item.id) && (seen.add(item.id), true));
}

/** `style` is read once, when the view mounts. */
export function useWidgetGraph<N extends NamedNode>(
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
    cachedMapper<WidgetEdge, EdgeKey>(
      (record, key) => namedEdge(style.edge(record, key.names), key),
      (a, b) => a.names === b.names && a.language === b.language,
    ),
  );
  const language = useDisplay((s) => s.language);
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
  // A drag or a measure leaves the nodes' ids and names as they were, and every edge with them.
  const namesKey = language + widgetNodes.map((n) => `\u0000${n.id}\u0001${nodeName(n, language)}`).join("");
  const names = useMemo(() => new Map(widgetNodes.map((n) => [n.id, nodeName(n, language)])), [namesKey]);
  const widgetEdges = useMemo(
    () => onceEach(edgeMapper.map(edges, () => ({ names, language }))),
    [edgeMapper, edges, names, language],
  );
  return { widgetNodes, widgetEdges, heldNode: nodeMapper.held };
}
