// Which edge holds the focus. Only that edge draws the paths of its focus ring, so a large case's
// other edges carry no extra paths, and a focus change redraws the two edges it concerns.
import { useSyncExternalStore } from "react";

let focused: string | null = null;
const listeners = new Set<() => void>();

function set(next: string | null) {
  if (next === focused) return;
  focused = next;
  for (const listener of listeners) listener();
}

const edgeId = (target: EventTarget | null) =>
  target instanceof Element && target.classList.contains("react-flow__edge") ? target.getAttribute("data-id") : null;

const onFocusIn = (event: FocusEvent) => set(edgeId(event.target));
const onFocusOut = (event: FocusEvent) => {
  if (edgeId(event.target) === focused) set(null);
};

function subscribe(listener: () => void): () => void {
  if (listeners.size === 0) {
    document.addEventListener("focusin", onFocusIn);
    document.addEventListener("focusout", onFocusOut);
    focused = edgeId(document.activeElement);
  }
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
    if (listeners.size > 0) return;
    document.removeEventListener("focusin", onFocusIn);
    document.removeEventListener("focusout", onFocusOut);
    focused = null;
  };
}

/** Whether the edge `id` holds the focus (whether it shows the ring is the stylesheet's: keyboard focus only). */
export function useEdgeFocused(id: string): boolean {
  return useSyncExternalStore(subscribe, () => focused === id);
}
