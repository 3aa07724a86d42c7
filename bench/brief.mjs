// Drives the real window: for each app start, a case with 400 flagged Telegram messages, one with
// none and one with four are briefed and exported in turn (the save dialog is cancelled), and the page's own
// user-timing entries are read: building the brief, rendering the PDF, and the first load of the
// renderer's chunk.
import { startApp, waitFor } from "../tests/e2e/harness.mjs";
import { By, answerSaveDialog, caseFixture, find, findX, register, seedCases } from "../tests/e2e/page.mjs";

const STARTS = Number(process.env.LUMIVANE_BENCH_STARTS ?? 3);
const RUNS = Number(process.env.LUMIVANE_BENCH_RUNS ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const spread = (xs) => `${Math.min(...xs).toFixed(1)}–${Math.max(...xs).toFixed(1)}`;

// A third case with four flagged messages draws the same memorandum as the 400 one (four findings,
// the same parties and indicators): it shows what the 400 messages alone cost.
const cases = [
  caseFixture({ id: "bench-flagged", title: "Flagged 400", flagged: 400 }),
  caseFixture({ id: "bench-quiet", title: "Quiet", flagged: 0 }),
  caseFixture({ id: "bench-four", title: "Flagged 4", flagged: 4 }),
];
const titles = { flagged: "Flagged 400", quiet: "Quiet", four: "Flagged 4" };
// The quiet case still needs something for the generate button to be offered.
cases[1].scanLoaded = true;

const measure = (driver, name) =>
  driver.executeScript("const e = performance.getEntriesByName(arguments[0], 'measure').at(-1); return e ? e.duration : null;", name);

async function briefAndExport(driver, title) {
  await (await findX(driver, `//div[contains(@class,'lv-session-card')][.//span[text()='${title}']]`)).click();
  await (await find(driver, "aside button[aria-label='Artifacts']")).click();
  await driver.executeScript("performance.clearMeasures('lumivane:brief-build'); performance.clearMeasures('lumivane:pdf-render')");
  const open = await findX(driver, "//div[contains(@class,'artifacts-column')]//button[normalize-space()='Generate review brief' or normalize-space()='Export PDF']");
  await open.click();
  await find(driver, ".brief-preview-panel");
  await driver.findElement(By.xpath("//footer[@class='brief-preview-footer']//button")).click();
  await answerSaveDialog(null);
  await waitFor(async () => (await (await find(driver, ".brief-preview-status")).getText()) === "Export cancelled.", { what: "the cancelled export" });
  const result = { build: await measure(driver, "lumivane:brief-build"), render: await measure(driver, "lumivane:pdf-render") };
  await driver.findElement(By.css(".brief-preview-header button")).click();
  await waitFor(async () => (await driver.findElements(By.css(".brief-preview-panel"))).length === 0, { what: "the preview to close" });
  return result;
}

const samples = { flagged: [], quiet: [], four: [], chunk: [] };
for (let start = 0; start < STARTS; ++start) {
  const app = await startApp();
  try {
    const { driver } = app;
    await seedCases(driver, cases, "bench-quiet");
    await register(driver);
    for (let run = 0; run <= RUNS; ++run) {
      // Rotate which case goes first; the first round of each start is a warm-up.
      const order = ["flagged", "quiet", "four"];
      for (let k = 0; k < run % 3; ++k) order.push(order.shift());
      for (const which of order) {
        const r = await briefAndExport(driver, titles[which]);
        if (run > 0) samples[which].push(r);
      }
      // The renderer's chunk is fetched when the first preview of this page opens.
      if (run === 0) samples.chunk.push(await measure(driver, "lumivane:pdf-chunk"));
    }
  } finally {
    await app.quit();
  }
}

const line = (name, key) => {
  const f = samples.flagged.map((s) => s[key]);
  const q = samples.quiet.map((s) => s[key]);
  const four = samples.four.map((s) => s[key]);
  console.log(
    `${name.padEnd(22)} 400 flagged ${median(f).toFixed(1)} ms (${spread(f)})   none ${median(q).toFixed(1)} ms (${spread(q)})   ratio ${(median(f) / median(q)).toFixed(2)}` +
      `   | 4 flagged ${median(four).toFixed(1)} ms (${spread(four)}), 400/4 ratio ${(median(f) / median(four)).toFixed(2)}`,
  );
};
console.log(`app starts: ${STARTS}, measured rounds per start: ${RUNS} (medians, min–max)`);
line("build brief", "build");
line("render PDF", "render");
const total = (s) => s.build + s.render;
const tf = samples.flagged.map(total);
const tq = samples.quiet.map(total);
const t4 = samples.four.map(total);
console.log(
  `${"build + render".padEnd(22)} 400 flagged ${median(tf).toFixed(1)} ms (${spread(tf)})   none ${median(tq).toFixed(1)} ms (${spread(tq)})   ratio ${(median(tf) / median(tq)).toFixed(2)} (goal <= 1.50)` +
    `   | 4 flagged ${median(t4).toFixed(1)} ms, 400/4 ratio ${(median(tf) / median(t4)).toFixed(2)}`,
);
console.log(`${"PDF chunk, first load".padEnd(22)} ${median(samples.chunk).toFixed(1)} ms (${spread(samples.chunk)}) over ${samples.chunk.length} app starts`);
