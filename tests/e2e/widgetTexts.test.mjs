// The graph widget's own screen-reader texts in the Portuguese desk, in both graph styles: role
// descriptions, the keyboard help of nodes and links, the controls, the minimap and the live region
// that announces a node moved from the keyboard. No English text of the widget is left.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startApp, waitFor } from "./harness.mjs";
import { Key, caseFixture, find, signIn } from "./page.mjs";
import { homeWithStoredCases, nodeCount } from "./canvasSupport.mjs";

const T = { timeout: 300000 };

const base = caseFixture({ id: "case-pt", title: "Caso do porto", flagged: 3 });
const theCase = { ...base, edges: [{ id: "e-1", source: base.nodes[0].id, target: base.nodes[1].id, type: "signal" }] };

// What the widget says by itself, in English.
const english = [
  /^node$/, /^edge$/, /^Edge from /, /Press enter or space/i, /^Mini Map$/, /^Control Panel$/, /^Zoom In$/, /^Zoom Out$/, /^Fit View$/,
  /^Toggle Interactivity$/, /^Handle$/, /Moved selected node/, /New position/, /^Node actions$/,
];

/** Every attribute a screen reader reads inside the widget, and the texts of its hidden descriptions and live region. */
const widgetTexts = (driver) =>
  driver.executeScript(`
    const root = document.querySelector(".react-flow");
    const out = [];
    for (const el of root.querySelectorAll("*"))
      for (const name of ["aria-roledescription", "aria-label", "title"])
        if (el.hasAttribute(name)) out.push({ where: name, text: el.getAttribute(name) });
    for (const el of root.querySelectorAll("[id^='react-flow__node-desc'], [id^='react-flow__edge-desc'], [id^='react-flow__aria-live']"))
      out.push({ where: el.id, text: el.textContent });
    for (const el of root.querySelectorAll(".react-flow__minimap svg title")) out.push({ where: "minimap", text: el.textContent });
    return out;`);

const textsOf = (texts, where) => [...new Set(texts.filter((t) => t.where === where || t.where.startsWith(`${where}-`)).map((t) => t.text))];

for (const style of ["drovant", "halo"]) {
  test(`the ${style} graph speaks Portuguese in the Portuguese desk`, T, async () => {
    const home = await homeWithStoredCases({ [theCase.id]: theCase }, theCase.id, { language: "pt", graphStyle: style });
    const app = await startApp({ home });
    try {
      const { driver } = app;
      await signIn(driver);
      await find(driver, `.graph-style-${style}`);
      await waitFor(async () => (await nodeCount(driver)) === 3 && (await driver.executeScript("return document.querySelectorAll('.react-flow__edge').length")) === 1
        && (await driver.executeScript("return !!document.querySelector('.react-flow__minimap title')")), { what: "the case drawn with its minimap" });

      // A node moved from the keyboard: selected by Enter (its card opens), the card closed, then an arrow.
      await driver.executeScript("document.querySelector(arguments[0]).focus()", `.react-flow__node[data-id="${base.nodes[0].id}"]`);
      await driver.actions().sendKeys(Key.ENTER).perform();
      await find(driver, ".node-detail-card");
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitFor(() => driver.executeScript("return document.activeElement?.getAttribute('data-id') === arguments[0]", base.nodes[0].id), { what: "the node focused again" });
      await driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
      await waitFor(async () => textsOf(await widgetTexts(driver), "react-flow__aria-live").some((t) => t !== ""), { what: "the move announced" });
      await app.screenshot(`widget-texts-pt-${style}`);

      const texts = await widgetTexts(driver);
      console.log(`${style}: ${JSON.stringify(texts.filter((t) => t.where !== "title"))}`);
      const left = texts.filter((t) => english.some((pattern) => pattern.test(t.text)));
      assert.deepEqual(left, [], "English texts of the widget");
      assert.deepEqual(textsOf(texts, "aria-roledescription").sort(), ["ligação", "nó"]);
      assert.deepEqual(textsOf(texts, "react-flow__node-desc"), [
        "Pressione Enter ou Espaço para selecionar o nó e abrir seu cartão. Depois, use as setas para movê-lo. Pressione Backspace para removê-lo e Esc para cancelar.",
      ]);
      assert.deepEqual(textsOf(texts, "react-flow__edge-desc"), [
        "Pressione Enter ou Espaço para selecionar a ligação. Depois, pressione Backspace para removê-la ou Esc para cancelar.",
      ]);
      assert.match(textsOf(texts, "react-flow__aria-live")[0], /^Nó selecionado movido para a direita\. Nova posição, x: -?\d+, y: -?\d+$/);
      assert.deepEqual(textsOf(texts, "minimap"), ["Minimapa"]);
      const labels = ["Controles do grafo", "Aproximar", "Afastar", "Ajustar à tela", "Ligação de \u2068Sender 0\u2069 para \u2068Sender 1\u2069"];
      // The halo's selected node carries a menu button of its own.
      for (const label of style === "halo" ? [...labels, "Ações do nó"] : labels)
        assert.ok(textsOf(texts, "aria-label").includes(label), `${label} among ${JSON.stringify(textsOf(texts, "aria-label"))}`);
    } finally {
      await app.quit();
    }
  });
}
