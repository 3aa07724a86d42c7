// Which cards of a long stream are drawn: those in view and a few either side, plus the one that
// holds the keyboard focus, wherever it is. The rest stand as blank space of their height (measured
// once drawn, estimated before), so the scroll bar and the scroll position stay as for the full list.

/** A run of drawn items [start, end) and the blank space before it, back to the previous run. */
interface WindowRun {
  start: number;
  end: number;
  spaceBefore: number;
}

export interface StreamWindow {
  runs: WindowRun[];
  spaceAfter: number;
  /** True when new items were held back for the next frame. */
  more?: boolean;
}

/** At most `max` items for which `isNew` holds are drawn at once; the rest wait for the next frame. */
interface NewItemBudget {
  isNew: (index: number) => boolean;
  max: number;
}

export interface WindowView {
  top: number; // the view's top, from the list's top
  height: number;
}

/**
 * The runs to draw of items of the given heights stacked with `gap` between them, for the view,
 * with `overscan` items either side; `keep` (an index, or -1) is drawn as well, with as many either
 * side. A blank space stands for the items between runs and includes their gaps, so runs and spaces
 * stack as the items would. With a budget, the view's run is narrowed around the first item in view
 * (downwards first) to as many new items as the budget allows.
 */
export function streamWindow(
  heights: readonly number[],
  gap: number,
  view: WindowView,
  overscan: number,
  keep = -1,
  budget?: NewItemBudget,
): StreamWindow {
  const n = heights.length;
  if (n === 0) return { runs: [], spaceAfter: 0 };
  const bottom = view.top + view.height;
  let first = n;
  let last = n;
  let offset = 0;
  for (let i = 0; i < n; i++) {
    if (first === n && offset + heights[i] >= view.top) first = i;
    if (offset > bottom) {
      last = i;
      break;
    }
    offset += heights[i] + gap;
  }
  if (first === n) first = Math.max(0, n - 1); // scrolled past the end (the list just shrank)
  let start = Math.max(0, first - overscan);
  let end = Math.min(n, Math.max(last, first + 1) + overscan);
  let more = false;
  if (budget) {
    let left = budget.max;
    const take = (i: number) => !budget.isNew(i) || left-- > 0;
    let b = first;
    while (b < end && take(b)) b++;
    let a = first;
    while (a > start && take(a - 1)) a--;
    more = a > start || b < end;
    [start, end] = b > a ? [a, b] : [first, first + 1];
  }

  // The kept item comes with its neighbours, so Tab and Shift+Tab go on from it card by card.
  const drawn: [number, number][] = [[start, end]];
  if (keep >= 0 && keep < n) {
    const near: [number, number] = [Math.max(0, keep - overscan), Math.min(n, keep + overscan + 1)];
    if (near[1] < start) drawn.unshift(near);
    else if (near[0] > end) drawn.push(near);
    else drawn[0] = [Math.min(start, near[0]), Math.max(end, near[1])];
  }

  // Space for items [from, to): their heights and every gap but the one the list itself puts
  // between the space and the next drawn item.
  const space = (from: number, to: number) => {
    let sum = 0;
    for (let i = from; i < to; i++) sum += heights[i] + gap;
    return to > from ? sum - gap : 0;
  };
  let previous = 0;
  const runs = drawn.map(([s, e]) => {
    const run = { start: s, end: e, spaceBefore: space(previous, s) };
    previous = e;
    return run;
  });
  return more ? { runs, spaceAfter: space(previous, n), more } : { runs, spaceAfter: space(previous, n) };
}
