// The stream's list, drawing only the cards near the view (see streamWindow.ts). A burst of
// hundreds of messages then costs the page a dozen new cards, not hundreds laid out at once, and
// those come a few per frame.
import { useEffect, useLayoutEffect, useReducer, useRef, type ReactElement, type RefObject } from "react";
import { streamWindow, type StreamWindow, type WindowView } from "./streamWindow";

const GAP = 8; // the list's gap-2
const ESTIMATE = 104; // a card of one line of text, until measured
const OVERSCAN = 4;
const NEW_PER_FRAME = 8;

interface StreamListProps<T> {
  items: readonly T[];
  /** The item's key, as `renderItem` gives it. */
  keyOf: (item: T) => string;
  /** An `li` for the item. */
  renderItem: (item: T) => ReactElement;
  /** The element that scrolls the list. */
  scroller: RefObject<HTMLElement | null>;
}

const sameWindow = (a: StreamWindow, b: StreamWindow) =>
  a.runs.length === b.runs.length && a.runs.every((r, i) => r.start === b.runs[i].start && r.end === b.runs[i].end);

const isSpacer = (el: Element) => el instanceof HTMLElement && el.dataset.spacer !== undefined;

export function StreamList<T>({ items, keyOf, renderItem, scroller }: StreamListProps<T>) {
  const list = useRef<HTMLUListElement>(null);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  // What the window is computed from; kept in one place so the scroll handler reads the latest.
  const at = useRef({
    keys: [] as string[],
    heights: new Map<string, number>(),
    view: null as WindowView | null,
    focused: null as string | null,
    drawn: { runs: [], spaceAfter: 0 } as StreamWindow,
    drawnKeys: [] as string[],
    committed: new Set<string>(), // keys drawn by the last commit
    frame: 0,
  }).current;

  // Draws again at the next frame: for cards held back, or heights that differ from those assumed.
  const redrawNextFrame = () => {
    if (at.frame !== 0) return;
    const run = () => {
      at.frame = 0;
      redraw();
    };
    at.frame = typeof requestAnimationFrame === "function" ? requestAnimationFrame(run) : window.setTimeout(run, 16);
  };

  const compute = (): StreamWindow => {
    let sum = 0;
    for (const h of at.heights.values()) sum += h;
    const estimate = at.heights.size > 0 ? sum / at.heights.size : ESTIMATE;
    const sizes = at.keys.map((k) => at.heights.get(k) ?? estimate);
    // Before the first layout, a window's height of cards from the top.
    const view = at.view ?? { top: 0, height: typeof window === "undefined" ? 900 : window.innerHeight };
    const keep = at.focused === null ? -1 : at.keys.indexOf(at.focused);
    const isNew = (i: number) => !at.committed.has(at.keys[i]);
    return streamWindow(sizes, GAP, view, OVERSCAN, keep, { isNew, max: NEW_PER_FRAME });
  };

  // The view from the list's top; an element that is not laid out (a hidden tab) keeps the last.
  const readView = () => {
    const el = scroller.current;
    const ul = list.current;
    if (!el || !ul || el.clientHeight === 0) return;
    const listTop = ul.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop;
    at.view = { top: el.scrollTop - listTop, height: el.clientHeight };
  };

  at.keys = items.map(keyOf);
  const win = compute();
  at.drawn = win;
  at.drawnKeys = win.runs.flatMap((r) => at.keys.slice(r.start, r.end));

  // Measures the drawn cards; cards held back, a height other than the one assumed, or a view that
  // moved draw the window again at the next frame, so one frame never takes more than a few cards.
  useLayoutEffect(() => {
    const ul = list.current;
    if (!ul) return;
    let k = 0;
    for (const child of Array.from(ul.children)) {
      if (isSpacer(child)) continue;
      const key = at.drawnKeys[k++];
      const h = child.getBoundingClientRect().height;
      if (key !== undefined && h > 0 && Math.abs((at.heights.get(key) ?? -1) - h) > 0.5) at.heights.set(key, h);
    }
    // Heights of cards that left the stream are forgotten.
    if (at.heights.size > 2 * at.keys.length + 64) {
      const live = new Set(at.keys);
      for (const key of at.heights.keys()) if (!live.has(key)) at.heights.delete(key);
    }
    at.committed = new Set(at.drawnKeys);
    readView();
    if (at.drawn.more || !sameWindow(compute(), at.drawn)) redrawNextFrame();
  });

  // Scrolling or a new size of the view moves the window.
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const moved = () => {
      readView();
      if (!sameWindow(compute(), at.drawn)) redraw();
    };
    el.addEventListener("scroll", moved, { passive: true });
    // A new width changes the cards' heights: draw again to measure them.
    const resize = typeof ResizeObserver === "function" ? new ResizeObserver(() => redraw()) : null;
    resize?.observe(el);
    return () => {
      el.removeEventListener("scroll", moved);
      resize?.disconnect();
      if (at.frame !== 0) (typeof cancelAnimationFrame === "function" ? cancelAnimationFrame : clearTimeout)(at.frame);
      at.frame = 0;
    };
  }, [scroller]);

  // The card holding the focus stays drawn however far the view moves, so Tab goes on from it.
  const cardKey = (target: EventTarget | null): string | null => {
    const ul = list.current;
    if (!ul || !(target instanceof Node)) return null;
    let k = 0;
    for (const child of Array.from(ul.children)) {
      if (isSpacer(child)) continue;
      if (child.contains(target)) return at.drawnKeys[k] ?? null;
      k++;
    }
    return null;
  };

  const children: ReactElement[] = [];
  win.runs.forEach((run, i) => {
    if (run.spaceBefore > 0) children.push(<Spacer key={`\u0001space${i}`} height={run.spaceBefore} />);
    for (let j = run.start; j < run.end; j++) children.push(renderItem(items[j]));
  });
  if (win.spaceAfter > 0) children.push(<Spacer key={"\u0001space-end"} height={win.spaceAfter} />);

  return (
    <ul
      ref={list}
      className="flex flex-col gap-2"
      onFocus={(e) => {
        at.focused = cardKey(e.target);
      }}
      onBlur={(e) => {
        if (!(e.relatedTarget instanceof Node) || !list.current?.contains(e.relatedTarget)) at.focused = null;
      }}
    >
      {children}
    </ul>
  );
}

function Spacer({ height }: { height: number }) {
  return <li aria-hidden="true" data-spacer="" style={{ height }} />;
}
