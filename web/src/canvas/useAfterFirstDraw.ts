import { useStore } from "@xyflow/react";
import { useEffect, useState } from "react";

type WidgetState = { nodeLookup: Map<string, { internals: { handleBounds?: unknown } }> };

// Measured by the widget itself: a node whose size never reaches the case (a provisional one)
// counts too, which the widget's own "initialized" flag would wait for forever.
const allMeasured = (s: WidgetState): boolean => {
  // True for no nodes at all: an empty case is drawn at once.
  for (const node of s.nodeLookup.values()) if (node.internals.handleBounds === undefined) return false;
  return true;
};

const drawnAlready = () => true;

/**
 * False from the moment a case is shown until the widget has measured its nodes (or it has none)
 * and drawn them, then true while that case stays. What waits for it (the minimap, which draws
 * every node once more) comes a frame after the graph, so a large case shows its graph sooner.
 */
export function useAfterFirstDraw(caseId: string | null): boolean {
  const [drawnFor, setDrawnFor] = useState<string | null | undefined>(undefined);
  const drawn = drawnFor === caseId;
  // Once drawn, the walk over every node is spared on each widget update (every drag step).
  const ready = useStore((drawn ? drawnAlready : allMeasured) as (s: unknown) => boolean);
  useEffect(() => {
    if (drawn || !ready) return;
    // The first frame paints the measured graph; the second is the first free of that work.
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => setDrawnFor(caseId));
    });
    return () => cancelAnimationFrame(frame);
  }, [drawn, ready, caseId]);
  return drawn;
}
