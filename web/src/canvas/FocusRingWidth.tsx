import { useStore } from "@xyflow/react";
import { useLayoutEffect, useRef } from "react";

// The keyboard focus ring's width on screen. Nodes are drawn at the graph's zoom, and the engine
// rounds an outline down to whole pixels before scaling, so the width is set here, rounded up.
const RING_PX = 2;

/**
 * Keeps `--graph-ring-width` on the graph's widget at the width that shows the focus ring
 * `RING_PX` wide on screen at the current zoom. Only this element draws again on zoom.
 */
export function FocusRingWidth() {
  const zoom = useStore((s) => s.transform[2]);
  const ref = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const width = Math.max(RING_PX, Math.ceil(RING_PX / zoom));
    ref.current?.closest<HTMLElement>(".react-flow")?.style.setProperty("--graph-ring-width", `${width}px`);
  }, [zoom]);
  return <span ref={ref} hidden />;
}
