// The analyst's steps in the real window, shared by every end-to-end file and the benchmarks:
// finding controls, typing, registering and signing in, case menus, the settings dialog, theme
// switches, the native save dialog, and what the secure store holds. Everything here drives the page
// as a person would; executeScript is used only to read what the page shows or what the store holds.
import { createRequire } from "node:module";
import path from "node:path";
import { call, filesHolding, run, waitFor } from "./harness.mjs";

const require = createRequire(new URL("../../web/package.json", import.meta.url));
export const { By, Key, Origin } = require("selenium-webdriver");

/** The analyst of a test that does not name its own. */
export const analyst = { name: "Ana Ribeiro", email: "ana@example.org", passcode: "correct horse 1" };

/**
 * Runs the journey's steps as subtests of `t`, in order; once one fails the rest are skipped, so
 * the report names the step that broke the day rather than everything after it.
 */
export function stepper(t, { onFail } = {}) {
  let broken = null;
  return (name, body) =>
    t.test(name, async (st) => {
      if (broken) return st.skip(`"${broken}" failed`);
      try {
        await body(st);
      } catch (error) {
        broken = name;
        await onFail?.(name)?.catch?.(() => undefined);
        throw error;
      }
    });
}

/**
 * Clicks the element `locate` resolves, again while it is still animating in or covered for a
 * moment (an opening dialog, a closing backdrop); gives up after `timeoutMs`.
 */
export async function click(locate, what = "the element", timeoutMs = 10000) {
  return waitFor(async () => {
    const element = await locate();
    try {
      // WebKit's driver does not scroll a nested scrolling box (a dialog's body) to the element.
      if (element.getDriver) await element.getDriver().executeScript("arguments[0].scrollIntoView?.({ block: 'center' })", element);
      await element.click();
      return element;
    } catch (error) {
      if (/NotInteractable|ClickIntercepted|StaleElement/.test(error.name)) return null;
      throw error;
    }
  }, { what: `${what} to take a click`, timeoutMs });
}

export async function find(driver, css, what = css, timeoutMs = 20000) {
  return waitFor(async () => (await driver.findElements(By.css(css)))[0], { what, timeoutMs });
}

export async function findX(driver, xpath, what = xpath, timeoutMs = 20000) {
  return waitFor(async () => (await driver.findElements(By.xpath(xpath)))[0], { what, timeoutMs });
}

export const gone = (driver, css, what = css, timeoutMs = 20000) =>
  waitFor(async () => (await driver.findElements(By.css(css))).length === 0, { what, timeoutMs });

/** A button by its visible text (white space normalised), inside `scope` (an XPath) when given. */
export const button = (driver, text, scope = "") =>
  findX(driver, `${scope}//button[normalize-space()=${xpathText(text)}]`, `the "${text}" button`);

/** A text as an XPath literal, quotes and all. */
export function xpathText(text) {
  if (!text.includes("'")) return `'${text}'`;
  if (!text.includes('"')) return `"${text}"`;
  return `concat('${text.split("'").join(`', "'", '`)}')`;
}

export async function typeInto(driver, css, text) {
  const field = await find(driver, css);
  await field.clear();
  await field.sendKeys(text);
  return field;
}

export const press = (driver, ...keys) => driver.actions().sendKeys(...keys).perform();
export const chord = (driver, modifier, key) => driver.actions().keyDown(modifier).sendKeys(key).keyUp(modifier).perform();

export const textOf = (driver, css) => driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? null", css);
export const bodyText = (driver) => driver.executeScript("return document.body.innerText");

/**
 * Waits until the page is at rest: no finite animation or transition running and the graph's view
 * not moving, over a few frames. A screenshot taken then shows what the analyst would see.
 */
export async function viewStill(driver) {
  let last = null;
  let same = 0;
  await waitFor(async () => {
    const now = await driver.executeAsyncScript(`const done = arguments[0];
      requestAnimationFrame(() => done(JSON.stringify([
        document.getAnimations().filter((a) => a.playState === "running" && a.effect?.getTiming().iterations !== Infinity).length,
        document.querySelector(".react-flow__viewport")?.style.transform ?? ""])));`);
    same = now === last && JSON.parse(now)[0] === 0 ? same + 1 : 0;
    last = now;
    return same >= 2;
  }, { what: "the page at rest", intervalMs: 50 });
}

/**
 * Waits until WebKit has written the page's local storage out to disk, so that a program quit next
 * finds it at its next start: a marker set now turns up in the web data files of `home`.
 */
export async function localStorageWritten(driver, home) {
  const marker = `lumivane-e2e-written-${process.pid}-${Date.now()}`;
  await driver.executeScript("localStorage.setItem(arguments[0], '1')", marker);
  await waitFor(() => filesHolding(path.join(home, ".local/share"), marker).length > 0, { what: "local storage written to disk", timeoutMs: 30000 });
}

/**
 * Fills the sign-in screen's register form for `who` and submits it; `label` is the register tab's
 * text in the page's language; `byEnter` submits from the keyboard. Does not wait: a refused
 * account stays on the screen.
 */
export async function submitRegistration(driver, who = analyst, { label = "Register", byEnter = false } = {}) {
  await find(driver, ".auth-panel", "the sign-in screen");
  await click(() => findX(driver, `//button[@role='tab'][normalize-space()=${xpathText(label)}]`), `the ${label} tab`);
  await typeInto(driver, "#auth-name", who.name);
  await typeInto(driver, "#auth-email", who.email);
  await typeInto(driver, "#auth-passcode", who.passcode);
  await typeInto(driver, "#auth-confirm", who.passcode);
  if (byEnter) await press(driver, Key.ENTER);
  else await click(() => find(driver, ".auth-panel button[type=submit]"), "the register button");
}

/** Registers `who` on the sign-in screen and waits for the workspace. */
export async function register(driver, who = analyst, options = {}) {
  await submitRegistration(driver, who, options);
  await find(driver, ".app-shell", "the workspace after registering");
}

/** Signs `who` in from the sign-in screen and waits for the workspace. */
export async function signIn(driver, who = analyst) {
  await find(driver, ".auth-panel", "the sign-in screen");
  await typeInto(driver, "#auth-email", who.email);
  await typeInto(driver, "#auth-passcode", who.passcode);
  await click(() => find(driver, ".auth-panel button[type=submit]"), "the sign-in button");
  await find(driver, ".app-shell", "the workspace after signing in");
}

/**
 * Signs `who` in from the sign-in screen of the X window `window` by keyboard: for a page whose
 * automation session has ended (its web process died and the window loaded it again).
 */
export async function signInByKeyboard(window, who = analyst) {
  await run("xdotool", ["windowfocus", "--sync", window]);
  await run("xdotool", ["key", "--delay", "80", "Tab", "Tab", "Tab", "ctrl+a"]);
  await run("xdotool", ["type", "--delay", "20", who.email]);
  await run("xdotool", ["key", "Tab"]);
  await run("xdotool", ["type", "--delay", "20", who.passcode]);
  await run("xdotool", ["key", "Return"]);
}

/** Makes a case from the welcome form (the first case) and waits until it is open. */
export async function createFirstCase(driver, title) {
  await typeInto(driver, "#welcome-name", title);
  await press(driver, Key.ENTER);
  await find(driver, ".lv-session-card-active", "the new case");
}

/** Opens a case by clicking its card in the sidebar. */
export async function openCase(driver, title) {
  await click(() => findX(driver, `//div[contains(@class,'lv-session-card')][.//span[text()=${xpathText(title)}]]`, `the card of ${title}`));
  await find(driver, ".lv-session-card-active", "the case opened");
}

export async function openCaseMenu(driver, title) {
  const card = await findX(driver, `//div[contains(@class,'lv-session-card')][.//span[text()=${xpathText(title)}]]`, `the card of ${title}`);
  await driver.actions().move({ origin: card }).perform();
  await click(() => card.findElement(By.css(".session-menu-trigger")), "the case menu button");
  await find(driver, ".session-dropdown", "the case menu");
}

export async function chooseMenuItem(driver, label) {
  await click(async () => (await find(driver, ".session-dropdown")).findElement(By.xpath(`.//button[normalize-space()=${xpathText(label)}]`)), label);
}

/** Opens a workspace tab of the sidebar by its label. */
export async function openTab(driver, label) {
  await click(() => findX(driver, `//button[contains(@class,'lv-nav-tab')][normalize-space()=${xpathText(label)}]`, `the ${label} tab`));
}

/** Opens the settings dialog from the sidebar's gear and goes to the tab labelled `tab`. */
export async function openSettings(driver, tab, { title = "Settings" } = {}) {
  if ((await driver.findElements(By.css(".settings-panel"))).length === 0) {
    await click(() => find(driver, `aside button[aria-label=${JSON.stringify(title)}]`, "the settings button"), "the settings button");
  }
  await find(driver, ".settings-panel", "the settings dialog");
  await click(() => findX(driver, `//div[contains(@class,'settings-panel')]//button[@role='tab'][normalize-space()=${xpathText(tab)}]`), `the ${tab} tab`);
  await waitFor(async () => (await driver.findElements(By.xpath(
    `//div[contains(@class,'settings-panel')]//button[@role='tab'][@aria-selected='true'][normalize-space()=${xpathText(tab)}]`))).length === 1,
  { what: `the ${tab} settings tab` });
}

export async function closeSettings(driver) {
  await press(driver, Key.ESCAPE);
  await gone(driver, ".settings-panel", "the settings dialog to close");
}

/** The input of the credential field labelled `label` in the open settings tab. */
export async function settingsField(driver, label) {
  const labelEl = await findX(driver, `//div[contains(@class,'settings-panel')]//label[normalize-space()=${xpathText(label)}]`, `the ${label} field`);
  return driver.findElement(By.id(await labelEl.getAttribute("for")));
}

export async function fillSettingsField(driver, label, text) {
  const field = await settingsField(driver, label);
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", field);
  await field.clear();
  await field.sendKeys(text);
}

/** Opens the credentials drawer of the open settings tab, where it is closed. */
export async function openCredentials(driver) {
  const head = "//div[contains(@class,'settings-panel')]//button[contains(@class,'settings-drawer-head')]";
  await click(async () => {
    const el = await findX(driver, head, "the credentials drawer");
    return (await el.getAttribute("aria-expanded")) === "true" ? { click: async () => undefined } : el;
  }, "the credentials drawer");
}

/** Settings → Hermes: types the gateway's address and key, saves, and waits until the gateway is online. */
export async function configureGateway(driver, url, key) {
  await openSettings(driver, "Hermes");
  await openCredentials(driver);
  await fillSettingsField(driver, "Gateway URL", url);
  await fillSettingsField(driver, "API key", key);
  await click(() => findX(driver, "//div[contains(@class,'settings-panel')]//button[normalize-space()='Save']"), "Save");
  await findX(driver, "//div[contains(@class,'settings-panel')]//span[normalize-space()='Gateway online']", "the gateway online", 30000);
}

/** Settings → Telegram: types the API ID and hash and saves them. */
export async function configureTelegram(driver, apiId, apiHash) {
  await openSettings(driver, "Telegram");
  await fillSettingsField(driver, "API ID", apiId);
  await fillSettingsField(driver, "API hash", apiHash);
  await click(() => findX(driver, "//div[contains(@class,'settings-panel')]//button[normalize-space()='Save']"), "Save");
  await findX(driver, "//span[normalize-space()='API credentials set']", "the credentials stored", 20000);
}

/** The secure store's cases as the native side holds them (for checks only). */
export async function storedCases(driver) {
  const loaded = await call(driver, "secure_vault_load");
  return loaded.ok && loaded.value ? Object.values(loaded.value.sessions ?? {}) : [];
}

/** Waits until the secure store holds a case for which `test` is true; resolves that case. */
export async function waitForStoredCase(driver, test, what, timeoutMs = 20000) {
  return waitFor(async () => (await storedCases(driver)).find(test), { what, timeoutMs });
}

/** The open case as the page's store holds it: read through the secure store by its title. */
export async function storedCase(driver, title) {
  return (await storedCases(driver)).find((c) => c.title === title);
}

/** Switches the theme through the settings dialog's appearance tab and closes the dialog. */
export async function chooseTheme(driver, name) {
  await openSettings(driver, "Appearance");
  await click(() => findX(driver, `//button[@role='radio'][.//span[normalize-space()=${xpathText(name)}]]`, `the ${name} theme`), `the ${name} theme`);
  await closeSettings(driver);
}

/** Switches the theme through the command palette: typed, highlighted, chosen, the palette closed. */
export async function paletteTheme(driver, name) {
  await driver.actions().keyDown(Key.CONTROL).sendKeys("k").keyUp(Key.CONTROL).perform();
  const input = await find(driver, ".command-palette-input", "the command palette");
  await input.sendKeys(name);
  const wanted = new RegExp(name, "i");
  await waitFor(async () => {
    const selected = await driver.findElements(By.css(".command-palette-item[data-selected='true']"));
    return selected.length === 1 && wanted.test(await selected[0].getAttribute("textContent"));
  }, { what: `the ${name} theme highlighted` });
  await input.sendKeys(Key.ENTER);
  await waitFor(async () => (await driver.findElements(By.css(".command-palette-shell"))).length === 0, { what: "the palette to close" });
}

/**
 * A case as an older page left it in local storage, with `flagged` Telegram messages that carry
 * risk signals (newest first), a few mapped Telegram nodes and one monitored chat. The page hands
 * it to the secure store at sign-in.
 */
export function caseFixture({ id, title, flagged }) {
  const at = (i) => new Date(Date.UTC(2026, 11, 14, 10, 0, 0) + (flagged - i) * 60000).toISOString();
  const telegram = Array.from({ length: flagged }, (_, i) => ({
    id: `${id}-m${i}`,
    platform: "telegram",
    chatId: i % 3 === 0 ? "c2" : "c1",
    chatTitle: i % 3 === 0 ? "Канал 🙂 Porto" : "Harbour chat",
    senderId: `s${i % 7}`,
    senderName: `Sender ${i % 7}`,
    text: `Message ${i}: how old are you? this stays just us, send pic`,
    observedAt: at(i),
    signals: [],
    graphNodeId: null,
  }));
  const nodes = telegram.slice(0, Math.min(flagged, 5)).map((m, i) => ({
    id: `tg-${m.id}`,
    type: "telegram",
    position: { x: 180 + 40 * i, y: 120 + 60 * i },
    data: {
      label: m.senderName,
      platform: "telegram",
      chatTitle: m.chatTitle,
      chatId: m.chatId,
      senderId: m.senderId,
      senderName: m.senderName,
      snippet: m.text.slice(0, 120),
      fullText: m.text,
      signalTags: ["Age probing", "Isolation language"],
      signals: 2,
      risk: "high",
      observedAt: m.observedAt,
      streamEventId: m.id,
      isNew: true,
    },
  }));
  return {
    id,
    title,
    caseName: title,
    createdAt: "2026-12-14T09:00:00.000Z",
    updatedAt: "2026-12-14T09:00:00.000Z",
    scanLoaded: flagged > 0,
    nodes,
    monitorStreams: { telegram, discord: [], openweb: [] },
    telegram: {
      authorized: false,
      username: null,
      monitoringActive: false,
      monitoredChats: [{ id: "c1", title: "Harbour chat", username: null, platform: "telegram" }],
    },
  };
}

/** Leaves cases in local storage the way an older page did, for the sign-in to hand over. */
export async function seedCases(driver, cases, activeId) {
  await driver.executeScript(
    `localStorage.setItem("lumivane-sessions", arguments[0]);
     localStorage.setItem("lumivane-active-session", arguments[1]);`,
    JSON.stringify(Object.fromEntries(cases.map((c) => [c.id, c]))),
    activeId,
  );
}

/**
 * Answers the native save dialog that the page has opened: types `file` and presses Return, or
 * presses Escape when `file` is null. The dialog is a GTK window outside the page, so it is driven
 * from X.
 */
export async function answerSaveDialog(file) {
  const { stdout } = await run("xdotool", ["search", "--sync", "--onlyvisible", "--name", "^Save File$"], { timeout: 30000 });
  const dialog = stdout.trim().split("\n")[0];
  await run("xdotool", ["windowfocus", "--sync", dialog]);
  if (file === null) {
    await run("xdotool", ["key", "Escape"]);
    return;
  }
  await run("xdotool", ["key", "--clearmodifiers", "ctrl+a"]);
  await run("xdotool", ["type", "--delay", "5", file]);
  await run("xdotool", ["key", "Return"]);
}

/** With the stand-in gateway at `url`: its address and `key` stored, the analyst registered, and a
 *  new case open with the gateway reported ready. */
export async function openCaseWithGateway(driver, url, caseName, key = "k") {
  const saved = await call(driver, "save_integration_config", {
    config: { hermesGatewayUrl: url, hermesApiKey: key, nvidiaApiKey: "", nvidiaNimEndpoint: "", openaiApiKey: "", telegramApiId: "", telegramApiHash: "" },
  });
  if (!saved.ok) throw new Error(`save_integration_config: ${saved.error}`);
  await register(driver);
  await createFirstCase(driver, caseName);
  await findX(driver, "//*[normalize-space()='Gateway ready' or normalize-space()='GATEWAY READY']", "the gateway reported online", 30000);
}

/** With the stand-in bridge: Telegram credentials stored, the analyst registered, and a new case
 *  open on the Telegram tab with the bridge's first chat watched and its history read. */
export async function watchFirstChat(driver, caseName) {
  const saved = await call(driver, "save_integration_config", {
    config: { hermesGatewayUrl: "", hermesApiKey: "", nvidiaApiKey: "", nvidiaNimEndpoint: "", openaiApiKey: "", telegramApiId: "12345", telegramApiHash: "abcdef" },
  });
  if (!saved.ok) throw new Error(`save_integration_config: ${saved.error}`);
  await register(driver);
  await createFirstCase(driver, caseName);
  await openTab(driver, "Telegram");
  await click(() => findX(driver, "//button[contains(@class,'tg-dialog')]", "the dialog list", 30000), "the first chat");
  await find(driver, ".tg-chip", "the watched chip");
  // The history's status line moves the Start button up: a click aimed before it lands misses.
  await findX(driver, "//p[@role='status'][normalize-space()='Chat history ingested into stream.']", "the chat's history read");
}

/** With `watchFirstChat` done: one more case, `caseName`, open on the Telegram tab with the same chat watched. */
export async function watchChatInNewCase(driver, caseName) {
  await click(() => find(driver, ".lv-create-session"), "New session");
  await find(driver, "[role=dialog] #name-dialog-input", "the new-case dialog");
  await press(driver, caseName, Key.ENTER);
  await gone(driver, "[role=dialog]", "the new case made");
  await openTab(driver, "Telegram");
  await click(() => findX(driver, "//button[contains(@class,'tg-dialog')]", "the chat list", 30000), "the chat");
  await findX(driver, "//p[@role='status'][normalize-space()='Chat history ingested into stream.']", "the history read");
}

/** The message cards of the Telegram tab, newest first. */
export const telegramCards = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('.tg-card')].map((c) => ({
    id: c.dataset.eventId, text: c.querySelector('.tg-card-text')?.textContent ?? '',
    tags: [...c.querySelectorAll('.tg-tag')].map((t) => t.textContent),
    onGraph: !!c.querySelector('.tg-on-graph') }))`);

/**
 * What a stored case's Telegram stream holds of the messages whose ids `sent` lists, and what its
 * drop line counts: `held` the ids of those messages in the stream, `counted` the drop lines' sum.
 */
export function streamTally(theCase, sent) {
  const ids = new Set(sent);
  const stream = theCase?.monitorStreams?.telegram ?? [];
  return {
    held: stream.filter((e) => typeof e.droppedCount !== "number" && ids.has(e.id)).map((e) => e.id),
    counted: stream.filter((e) => typeof e.droppedCount === "number").reduce((n, e) => n + e.droppedCount, 0),
    lines: stream.filter((e) => typeof e.droppedCount === "number").length,
    last: stream.at(-1),
  };
}

/** Waits until the secure store's cases have not changed for `quietMs`; resolves them. */
export async function storedCasesSettled(driver, { quietMs = 2500, timeoutMs = 60000 } = {}) {
  let last = null;
  let since = Date.now();
  let cases = [];
  await waitFor(async () => {
    cases = await storedCases(driver);
    const now = JSON.stringify(cases);
    if (now !== last) [last, since] = [now, Date.now()];
    return Date.now() - since >= quietMs;
  }, { what: "the stored cases to settle", intervalMs: 250, timeoutMs });
  return cases;
}
