// The review brief in the real window: generate it, export the memorandum through the native save
// dialog, cancel an export, and look at the tab, the preview and the PDF in a light and a dark theme.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { run, startApp, waitFor } from "./harness.mjs";
import { By, answerSaveDialog, caseFixture, chooseTheme, find, findX, register, seedCases } from "./page.mjs";

const T = { timeout: 240000 };
const ARTIFACTS = process.env.LUMIVANE_E2E_ARTIFACTS ?? "build/e2e-artifacts";

async function statusLine(driver) {
  return (await find(driver, ".brief-preview-status")).getText();
}

test("a brief is generated, exported as an A4 PDF through the save dialog, and a cancelled export writes nothing", T, async () => {
  const app = await startApp();
  const { driver } = app;
  try {
    await seedCases(driver, [caseFixture({ id: "case-harbour", title: "Operação Porto", flagged: 12 })], "case-harbour");
    await register(driver);
    await (await find(driver, "aside button[aria-label='Artifacts']", "the artifacts tab button")).click();
    await find(driver, ".artifacts-column", "the artifacts tab");
    await app.screenshot("brief-artifacts-empty-drovant");

    await (await findX(driver, "//button[normalize-space()='Generate review brief']")).click();
    const dialog = await find(driver, ".brief-preview-panel", "the brief preview");
    assert.match(await dialog.getText(), /Investigation memorandum · Operação Porto/);
    assert.match(await dialog.getText(), /Harbour chat · Sender \d: “Message \d+: how old are you\?/);
    assert.equal(await statusLine(driver), "Export a polished memorandum for institutional partners.");
    await app.screenshot("brief-preview-drovant");

    // Export to a chosen path.
    const target = path.join(app.home, "exports", "memo.pdf");
    fs.mkdirSync(path.dirname(target));
    await driver.findElement(By.xpath("//footer[@class='brief-preview-footer']//button")).click();
    await answerSaveDialog(target);
    await waitFor(async () => (await statusLine(driver)) === "PDF saved successfully.", { what: "the saved status", timeoutMs: 30000 });
    const bytes = fs.readFileSync(target);
    assert.equal(bytes.subarray(0, 5).toString(), "%PDF-");
    const { stdout: info } = await run("pdfinfo", [target]);
    assert.match(info, /^Page size:\s+595\.28 x 841\.89 pts \(A4\)$/m);
    const { stdout: fonts } = await run("pdffonts", [target]);
    assert.match(fonts, /^Helvetica\s+Type 1\s+WinAnsi\s+no/m);
    const { stdout: text } = await run("pdftotext", ["-layout", target, "-"]);
    assert.match(text, /Investigation memorandum · Opera\S+ Porto/);
    assert.match(text, /Confidential · Human review required/);
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await run("pdftoppm", ["-r", "70", "-png", target, path.join(ARTIFACTS, "brief-memo-page")]);

    // A cancelled dialog says so and writes nothing.
    const before = fs.readdirSync(path.dirname(target));
    await driver.findElement(By.xpath("//footer[@class='brief-preview-footer']//button")).click();
    await answerSaveDialog(null);
    await waitFor(async () => (await statusLine(driver)) === "Export cancelled.", { what: "the cancelled status" });
    assert.deepEqual(fs.readdirSync(path.dirname(target)), before);
    assert.equal(await driver.findElement(By.xpath("//footer[@class='brief-preview-footer']//button")).isEnabled(), true);

    // Closed, the tab shows the brief card; the audit trail names the brief.
    await driver.findElement(By.css(".brief-preview-header button")).click();
    await waitFor(async () => (await driver.findElements(By.css(".brief-preview-panel"))).length === 0, { what: "the preview to close" });
    const column = await find(driver, ".artifacts-column");
    assert.match(await column.getText(), /Institutional review brief generated for Operação Porto/);
    assert.match(await column.getText(), /Review brief/i);
    await app.screenshot("brief-artifacts-drovant");

    await chooseTheme(driver, "Monaco");
    await app.screenshot("brief-artifacts-monaco");
    await (await findX(driver, "//section[contains(@class,'artifacts-card')]//button[contains(normalize-space(),'Export PDF')]")).click();
    await find(driver, ".brief-preview-panel", "the preview again");
    // The last status stays until the next export starts.
    assert.equal(await statusLine(driver), "Export cancelled.");
    await app.screenshot("brief-preview-monaco");
    assert.equal(await driver.getCurrentUrl(), "lumivane://localhost/index.html");
  } finally {
    await app.quit();
  }
});
