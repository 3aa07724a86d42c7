import type { Connection, EdgeChange, NodeChange, NodeMouseHandler } from "@xyflow/react";
import { useMemo, type KeyboardEvent } from "react";
import { useAppStore } from "../store";
import { takeMeasuredSizes } from "./widgetModel";

/** A click on a connection handle starts or ends a connection; it does not open the node's card. */
function isHandleClick(event: { target: EventTarget | null }): boolean {
  const target = event.target as Element | null;
  return typeof target?.closest === "function" && target.closest(".react-flow__handle") !== null;
}

const same = <T>(value: T) => value;

/** The id of the node whose own box has keyboard focus (not a control inside it), or null. */
function focusedNodeId(target: EventTarget | null): string | null {
  const el = target as Element | null;
  if (typeof el?.classList?.contains !== "function" || !el.classList.contains("react-flow__node")) return null;
  return el.getAttribute("data-id");
}

/**
 * The widget's change, connect and click handlers, wired to the store as both graph styles share
 * them. `held` gives the widget nodes a style's mapper holds, which take the sizes the widget
 * reports (`takeMeasuredSizes`), whatever the style passes on. `nodeChanges` picks the node changes
 * a style passes on (none passed: nothing is applied); `connection` shapes a new connection before
 * it is stored. All three must be stable functions.
 */
export function useGraphHandlers(
  held: (id: string) => { measured?: unknown } | undefined,
  nodeChanges: (changes: NodeChange[]) => NodeChange[] = same,
  connection: (made: Connection) => Connection = same,
) {
  const onNodesChange = useAppStore((s) => s.onNodesChange);
  const onEdgesChange = useAppStore((s) => s.onEdgesChange);
  const onConnect = useAppStore((s) => s.onConnect);
  const setSelectedNodeId = useAppStore((s) => s.setSelectedNodeId);
  return useMemo(
    () => ({
      onNodesChange: (changes: NodeChange[]) => {
        takeMeasuredSizes(held, changes);
        const kept = nodeChanges(changes);
        if (kept.length > 0) onNodesChange(kept);
      },
      onEdgesChange: (changes: EdgeChange[]) => onEdgesChange(changes),
      onConnect: (made: Connection) => onConnect(connection(made)),
      onNodeClick: ((event, node) => {
        if (!isHandleClick(event)) setSelectedNodeId(node.id);
      }) as NodeMouseHandler,
      onPaneClick: () => setSelectedNodeId(null),
      // Enter or Space on a focused node opens its card, as a click does.
      onKeyDown: (event: KeyboardEvent) => {
        if ((event.key !== "Enter" && event.key !== " ") || event.altKey || event.ctrlKey || event.metaKey) return;
        const id = focusedNodeId(event.target);
        if (id === null) return;
        event.preventDefault();
        setSelectedNodeId(id);
      },
    }),
    [held, nodeChanges, connection, onNodesChange, onEdgesChange, onConnect, setSelectedNodeId],
  );
}
