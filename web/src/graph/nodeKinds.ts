// The kinds of node the canvas draws. The node type, the review desk's cards, the card's tasks and
// the halo's colours and icons all follow this table: a new kind is one entry here, and the
// compiler then asks for its card and its tasks.

interface NodeKindEntry {
  /** The halo's colour of the kind: its orbit, its minimap mark and its icon's stroke. */
  color: string;
}

export const nodeKinds = {
  account: { color: "#d97706" },
  keyword: { color: "#9333ea" },
  platform: { color: "#059669" },
  telegram: { color: "#0891b2" },
} as const satisfies Record<string, NodeKindEntry>;

export type NodeType = keyof typeof nodeKinds;

export const nodeTypes = Object.keys(nodeKinds) as readonly NodeType[];

/** A known kind, looked up by own key only: "constructor" or "__proto__" is none. */
export function isNodeType(value: unknown): value is NodeType {
  return typeof value === "string" && Object.prototype.hasOwnProperty.call(nodeKinds, value);
}

/** What a node of no known kind draws as. */
const OTHER_KIND = "other";
const OTHER_KIND_COLOR = "#64748b";

export function kindColor(type: string): string {
  return isNodeType(type) ? nodeKinds[type].color : OTHER_KIND_COLOR;
}

/** The icon a kind draws (the stylesheet holds each drawing in the kind's colour): its own, else the default. */
export function kindIcon(type: string): NodeType | typeof OTHER_KIND {
  return isNodeType(type) ? type : OTHER_KIND;
}
