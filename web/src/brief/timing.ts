// User-timing entries for the brief's costly steps (building, loading the PDF renderer, rendering),
// read by the benchmark in bench/brief through the web view's performance timeline. Only the
// latest entry of each name is kept.
export function measureSince(name: string, start: number): void {
  try {
    const end = performance.now();
    performance.clearMeasures(name);
    performance.measure(name, { start, end });
  } catch {
    // A timeline that refuses the entry costs nothing to the analyst.
  }
}
