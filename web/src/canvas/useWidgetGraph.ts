// The widget's nodes and edges for either graph style: each stored record through the style's
// allow-list, each id once (a repeated id would confuse the widget's lookups), and the same widget
// object again for a record that did not change, so the widget redraws only what changed. Each
// edge is named after the labels of the nodes it joins, in the display language, and the widget's
// own screen-reader texts (role descriptions, help, controls, minimap) come from the dictionary.
import type { AriaLabelConfig } from "@xyflow/react";
import { useMemo, useState } from "react";
import { getDictionary, translate, type Language } from "../i18n";
import { useDisplay } from "../store/display";
import { isolate } from "../ui/OutsideText";
import { cachedMapper, sameDrawnNode, type WidgetEdge, type WidgetGraphStyle } from "./widgetModel";

type NodeKey = { index: number; selected: boolean; language: Language };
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

/** An edge's spoken name ("Link from <source> to <target>", each node's name isolated) and role. */
function namedEdge(edge: WidgetEdge | null, { names, language }: EdgeKey): WidgetEdge | null {
  if (edge === null) return null;
  const name = (id: string) => isolate(names.get(id) ?? id);
  return {
    ...edge,
    ariaLabel: translate(language, "canvas.edgeName", { source: name(edge.source), target: name(edge.target) }),
    domAttributes: roleDescription(language, "edgeRole"),
  };
}

const roles = new Map<string, { "aria-roledescription": string }>();

/** The role description attribute; one object per language and role, so a node that did not change compares the same. */
function roleDescription(language: Language, role: "nodeRole" | "edgeRole"): { "aria-roledescription": string } {
  const key = `${language}:${role}`;
  let attributes = roles.get(key);
  if (attributes === undefined) roles.set(key, (attributes = { "aria-roledescription": getDictionary(language).canvas.widget[role] }));
  return attributes;
}

/** A node with its role description in the display language (the widget's own says "node"). */
function withNodeRole<N>(node: N | null, language: Language): N | null {
  return node === null ? null : { ...node, domAttributes: roleDescription(language, "nodeRole") };
}

const widgetTexts = new Map<Language, Partial<AriaLabelConfig>>();

/** The widget's help, live-region, controls and minimap texts; one object per language, so the widget sees no change. */
function widgetAriaLabels(language: Language): Partial<AriaLabelConfig> {
  let texts = widgetTexts.get(language);
  if (texts === undefined) {
    const w = getDictionary(language).canvas.widget;
    const directions: Record<string, string> = w.directions;
    texts = {
      "node.a11yDescription.default": w.nodeHelpWithoutArrows,
      "node.a11yDescription.keyboardDisabled": w.nodeHelp,
      "node.a11yDescription.ariaLiveMessage": ({ direction, x, y }) =>
        translate(language, "canvas.widget.nodeMoved", {
          direction: Object.prototype.hasOwnProperty.call(directions, direction) ? directions[direction] : direction,
          x: String(x),
          y: String(y),
        }),
      "edge.a11yDescription.default": w.edgeHelp,
      "controls.ariaLabel": w.controls,
      "controls.zoomIn.ariaLabel": w.zoomIn,
      "controls.zoomOut.ariaLabel": w.zoomOut,
      "controls.fitView.ariaLabel": w.fitView,
      "controls.interactive.ariaLabel": w.interactive,
      "minimap.ariaLabel": w.minimap,
      "handle.ariaLabel": w.handle,
    };
    widgetTexts.set(language, texts);
  }
  return texts;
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
): { widgetNodes: N[]; widgetEdges: WidgetEdge[]; heldNode: (id: string) => N | undefined; ariaLabelConfig: Partial<AriaLabelConfig> } {
  const [nodeMapper] = useState(() =>
    cachedMapper<N, NodeKey>(
      (record, key) => withNodeRole(style.node(record, key.index, key.selected), key.language),
      (a, b) => a.index === b.index && a.selected === b.selected && a.language === b.language,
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
          language,
        })),
      ),
    [nodeMapper, nodes, selectedNodeId, language],
  );
  // A drag or a measure leaves the nodes' ids and names as they were, and every edge with them.
  const namesKey = language + widgetNodes.map((n) => `\u0000${n.id}\u0001${nodeName(n, language)}`).join("");
  const names = useMemo(() => new Map(widgetNodes.map((n) => [n.id, nodeName(n, language)])), [namesKey]);
  const widgetEdges = useMemo(
    () => onceEach(edgeMapper.map(edges, () => ({ names, language }))),
    [edgeMapper, edges, names, language],
  );
  return { widgetNodes, widgetEdges, heldNode: nodeMapper.held, ariaLabelConfig: widgetAriaLabels(language) };
}
