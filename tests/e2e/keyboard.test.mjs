// The case menu and the dialogs driven by the keyboard alone in the real window: open, move, act,
// Escape, and focus back where it was; the menu closes when the list scrolls and opens upward near
// the window's bottom; Ctrl+K is ignored under a dialog.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startApp, waitFor } from "./harness.mjs";
import { By, Key, chord, find, gone, press, register } from "./page.mjs";

const T = { timeout: 300000 };
const analyst = { name: "Kai Keys", email: "kai@example.org", passcode: "keyboard only 1" };
const CASES = 14;

/** What has focus: enough to tell the controls apart. */
const focused = (driver) =>
  driver.executeScript(`
    const el = document.activeElement;
    return {
      tag: el?.tagName.toLowerCase() ?? null,
      id: el?.id || null,
      role: el?.getAttribute("role"),
      label: el?.getAttribute("aria-label"),
      text: (el?.textContent ?? "").trim(),
      inDialog: !!el?.closest("[role=dialog], [role=alertdialog]"),
      inMenu: !!el?.closest("[role=menu]"),
    };`);

/** The menu trigger of the case card titled `title`, focused the way Tab would reach it. */
async function focusTrigger(driver, title) {
  const trigger = await waitFor(
    async () =>
      (await driver.findElements(By.xpath(`//div[contains(@class,'lv-session-card')][.//span[text()='${title}']]//button[contains(@class,'session-menu-trigger')]`)))[0],
    { what: `the menu trigger of ${title}` },
  );
  await driver.executeScript("arguments[0].focus({ preventScroll: true })", trigger);
  return trigger;
}

async function expectFocusOnTrigger(driver, title) {
  await waitFor(
    () =>
      driver.executeScript(
        `const el = document.activeElement;
         return el?.classList.contains("session-menu-trigger") && el.closest(".lv-session-card")?.textContent.includes(arguments[0]);`,
        title,
      ),
    { what: `focus back on the menu trigger of ${title}` },
  );
}

test("the new-case dialog, the case menu, rename, delete and the palette work from the keyboard alone", T, async () => {
  const app = await startApp();
  const { driver } = app;
  try {
    await register(driver, analyst, { byEnter: true });
    // The smallest window the program allows: the last cases of the list sit at its bottom edge.
    await driver.manage().window().setRect({ width: 1100, height: 700 });
    await waitFor(() => driver.executeScript("return window.innerHeight <= 700"), { what: "the window at 1100 × 700" });

    // New case: Enter on the button opens the dialog on its field; Tab stays inside; Escape gives
    // focus back to the button.
    const create = await find(driver, ".lv-create-session");
    await driver.executeScript("arguments[0].focus()", create);
    await press(driver, Key.ENTER);
    await find(driver, "[role=dialog] #name-dialog-input", "the new-case dialog");
    assert.equal((await focused(driver)).id, "name-dialog-input");
    for (let i = 0; i < 5; ++i) {
      await press(driver, Key.TAB);
      assert.equal((await focused(driver)).inDialog, true, `Tab ${i + 1} stays inside the dialog`);
    }
    await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
    assert.equal((await focused(driver)).inDialog, true, "Shift+Tab stays inside the dialog");
    await press(driver, Key.ESCAPE);
    await gone(driver, "[role=dialog]", "the dialog to close on Escape");
    assert.equal((await focused(driver)).text, "New session", "focus back on the new-case button");

    for (let i = 1; i <= CASES; ++i) {
      await press(driver, Key.ENTER);
      await find(driver, "[role=dialog] #name-dialog-input");
      await press(driver, `Case ${String(i).padStart(2, "0")}`, Key.ENTER);
      await gone(driver, "[role=dialog]", `case ${i} made`);
      await waitFor(async () => (await focused(driver)).text === "New session", { what: `focus back after case ${i}` });
    }
    await app.screenshot("keyboard-cases-made");
    // The open case's view loaded from its own chunk.
    await find(driver, "main .investigation-view", "the canvas view's chunk");
    assert.equal(await driver.executeScript("return document.body.textContent.includes('Something went wrong')"), false);

    // With a case open, Ctrl+K is still ignored while a dialog is open: the palette would open
    // behind it and take its typing.
    await press(driver, Key.ENTER);
    await find(driver, "[role=dialog] #name-dialog-input");
    await chord(driver, Key.CONTROL, "k");
    await press(driver, "typed");
    assert.equal((await driver.findElements(By.css(".command-palette-shell"))).length, 0, "no palette behind the dialog");
    assert.equal(await driver.findElement(By.css("#name-dialog-input")).getAttribute("value"), "typed");
    await press(driver, Key.ESCAPE);
    await gone(driver, "[role=dialog]");

    // The case menu: Enter opens it on its first item, arrows move and wrap, Escape closes it onto
    // its trigger.
    await focusTrigger(driver, "Case 05");
    await press(driver, Key.ENTER);
    await find(driver, "[role=menu]", "the case menu");
    await waitFor(async () => (await focused(driver)).text === "Pin", { what: "focus on the first item" });
    await press(driver, Key.ARROW_DOWN);
    assert.equal((await focused(driver)).text, "Copy ID");
    await press(driver, Key.ARROW_UP, Key.ARROW_UP);
    assert.equal((await focused(driver)).text, "Delete", "Up from the first item wraps to the last");
    await press(driver, Key.ARROW_DOWN);
    assert.equal((await focused(driver)).text, "Pin", "Down from the last item wraps to the first");
    await press(driver, Key.ESCAPE);
    await gone(driver, "[role=menu]", "the menu to close on Escape");
    await expectFocusOnTrigger(driver, "Case 05");

    // Act from the menu: Pin with Enter; focus comes back to the trigger.
    await press(driver, Key.ENTER);
    await waitFor(async () => (await focused(driver)).text === "Pin", { what: "the menu open on Pin" });
    await press(driver, Key.ENTER);
    await find(driver, "section[aria-label='Pinned'] .lv-session-card", "Case 05 pinned");
    await gone(driver, "[role=menu]", "the menu to close after acting");

    // Scrolling the list with the menu open closes it: it would float over another case.
    await focusTrigger(driver, "Case 08");
    await press(driver, Key.ENTER);
    await find(driver, "[role=menu]", "the case menu over Case 08");
    await driver.executeScript("document.querySelector(\"section[aria-label='Sessions']\").parentElement.scrollBy(0, 120)");
    await gone(driver, "[role=menu]", "the menu to close when the list scrolls");

    // Near the window's bottom the menu opens upward and stays whole inside the window.
    await driver.executeScript("const list = document.querySelector(\"section[aria-label='Sessions']\").parentElement; list.scrollTop = list.scrollHeight;");
    const lastTitle = "Case 01"; // the oldest case is listed last
    const trigger = await focusTrigger(driver, lastTitle);
    await press(driver, Key.ENTER);
    const menu = await find(driver, "[role=menu]", "the case menu of the last case");
    const [menuRect, triggerRect, height] = await driver.executeScript(
      "return [arguments[0].getBoundingClientRect().toJSON(), arguments[1].getBoundingClientRect().toJSON(), window.innerHeight]",
      menu,
      trigger,
    );
    assert.ok(menuRect.bottom <= height - 8 + 0.5, `the menu ends inside the window (${menuRect.bottom} of ${height})`);
    assert.ok(menuRect.bottom <= triggerRect.top, "it opened above its trigger");
    await app.screenshot("keyboard-menu-upward");
    await press(driver, Key.END);
    assert.equal((await focused(driver)).text, "Delete", "End reaches the last item");
    await press(driver, Key.ESCAPE);
    await gone(driver, "[role=menu]");
    await expectFocusOnTrigger(driver, lastTitle);

    // Rename: Down to the item, Enter, type, Enter.
    await focusTrigger(driver, "Case 03");
    await press(driver, Key.ENTER);
    await waitFor(async () => (await focused(driver)).text === "Pin", { what: "the menu of Case 03" });
    await press(driver, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_DOWN);
    assert.equal((await focused(driver)).text, "Rename");
    await press(driver, Key.ENTER);
    await find(driver, "[role=dialog] #name-dialog-input", "the rename dialog");
    assert.equal((await focused(driver)).id, "name-dialog-input");
    // Escape closes the dialog alone; the menu under it stays, with focus on its Rename item.
    await press(driver, Key.ESCAPE);
    await gone(driver, "[role=dialog]", "the rename dialog to close");
    assert.equal((await focused(driver)).text, "Rename");
    await press(driver, Key.ENTER);
    await find(driver, "[role=dialog] #name-dialog-input");
    await chord(driver, Key.CONTROL, "a");
    await press(driver, "Case 03 renamed", Key.ENTER);
    await gone(driver, "[role=dialog]", "the rename to finish");
    await gone(driver, "[role=menu]", "the menu to close with the rename");
    await expectFocusOnTrigger(driver, "Case 03 renamed");

    // Delete asks in the page and names the case; Escape keeps it; Tab and Enter delete it.
    await press(driver, Key.ENTER);
    await waitFor(async () => (await focused(driver)).inMenu, { what: "the menu of the renamed case" });
    await press(driver, Key.END, Key.ENTER);
    const confirm = await find(driver, "[role=alertdialog]", "the delete confirmation");
    assert.match(await confirm.getAttribute("textContent"), /Case 03 renamed/);
    assert.equal((await focused(driver)).text, "Cancel", "the safe choice has focus");
    await app.screenshot("keyboard-delete-confirmation");
    await press(driver, Key.ESCAPE);
    await gone(driver, "[role=alertdialog]");
    await expectFocusOnTrigger(driver, "Case 03 renamed");
    await press(driver, Key.ENTER);
    await waitFor(async () => (await focused(driver)).inMenu, { what: "the menu again" });
    await press(driver, Key.END, Key.ENTER);
    await find(driver, "[role=alertdialog]");
    await press(driver, Key.TAB);
    assert.equal((await focused(driver)).text, "Delete");
    await press(driver, Key.ENTER);
    await gone(driver, "[role=alertdialog]", "the confirmation to close");
    await waitFor(
      async () => !(await driver.executeScript("return document.querySelector('aside').textContent.includes('Case 03 renamed')")),
      { what: "the case deleted" },
    );

    // The palette: Ctrl+K with a case open; focus in its field, kept inside, given back on Escape.
    const opener = await focusTrigger(driver, "Case 02");
    await chord(driver, Key.CONTROL, "k");
    await find(driver, ".command-palette-input", "the palette");
    await waitFor(async () => (await focused(driver)).role === "combobox", { what: "focus in the palette's field" });
    for (let i = 0; i < 3; ++i) {
      await press(driver, Key.TAB);
      assert.equal(await driver.executeScript("return !!document.activeElement.closest('.command-palette-shell')"), true, "Tab stays in the palette");
    }
    await press(driver, Key.ESCAPE);
    await gone(driver, ".command-palette-shell", "the palette to close");
    assert.equal(await driver.executeScript("return document.activeElement === arguments[0]", opener), true, "focus back where it was");

    // An item chosen with Enter: the palette closes and focus goes back where it was, too.
    await chord(driver, Key.CONTROL, "k");
    await find(driver, ".command-palette-input", "the palette again");
    await press(driver, "drovant");
    await waitFor(async () => (await driver.findElements(By.css(".command-palette-item"))).length === 1, { what: "one item left" });
    await press(driver, Key.ENTER);
    await gone(driver, ".command-palette-shell", "the palette to close after choosing");
    await waitFor(() => driver.executeScript("return document.activeElement === arguments[0]", opener), { what: "focus back where it was after choosing" });

    // Settings opened on its Account tab: focus starts on that tab, the arrow keys move between
    // tabs and open them.
    const gear = await driver.findElement(By.xpath("//aside//button[normalize-space()='Account']"));
    await driver.executeScript("arguments[0].focus()", gear);
    await press(driver, Key.ENTER);
    const tabFocus = async () => {
      const f = await focused(driver);
      const selected = await driver.executeScript("return document.activeElement?.getAttribute('aria-selected')");
      return f.role === "tab" ? `${f.text}:${selected}` : null;
    };
    await waitFor(async () => (await tabFocus()) === "Account:true", { what: "focus on the open tab" });
    for (const [keys, expected] of [[[Key.ARROW_DOWN], "Graph:true"], [[Key.ARROW_UP, Key.ARROW_UP, Key.ARROW_UP], "Appearance:true"], [[Key.ARROW_UP], "About:true"], [[Key.HOME], "Appearance:true"]]) {
      await press(driver, ...keys);
      assert.equal(await tabFocus(), expected);
    }
    await press(driver, Key.TAB);
    assert.equal((await focused(driver)).role === "tab", false, "Tab leaves the tab list");
    await press(driver, Key.ESCAPE);
    await gone(driver, "[data-testid='settings-backdrop']", "the settings dialog to close");
    assert.equal(await driver.executeScript("return document.activeElement === arguments[0]", gear), true, "focus back on the Account button");
  } catch (error) {
    await app.screenshot("keyboard-failure").catch(() => undefined);
    throw error;
  } finally {
    await app.quit();
  }
});
