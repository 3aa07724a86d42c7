// An analyst's steps in the real window, shared by the journey files: finding controls, signing in,
// case menus, the settings dialog, the native save dialog, and the stand-ins for the agent gateway
// and the Telegram bridge. Everything here drives the page as a person would; executeScript is
// used only to read what the page shows or what the secure store holds.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { call, run, sleep, waitFor } from "./harness.mjs";

const require = createRequire(new URL("../../web/package.json", import.meta.url));
export const { By, Key } = require("selenium-webdriver");

const FAKES = fileURLToPath(new URL("../fakes/", import.meta.url));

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

export async function findXPath(driver, xpath, what = xpath, timeoutMs = 20000) {
  return waitFor(async () => (await driver.findElements(By.xpath(xpath)))[0], { what, timeoutMs });
}

export const gone = (driver, css, what = css, timeoutMs = 20000) =>
  waitFor(async () => (await driver.findElements(By.css(css))).length === 0, { what, timeoutMs });

/** A button by its visible text (white space normalised), inside `scope` (an XPath) when given. */
export const button = (driver, text, scope = "") =>
  findXPath(driver, `${scope}//button[normalize-space()=${xpathText(text)}]`, `the "${text}" button`);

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

/** Signs in from the sign-in screen; with `register`, makes the account first. `labels` are the screen's texts. */
export async function signIn(driver, analyst, { register = false, labels = { register: "Register" } } = {}) {
  await find(driver, ".auth-panel", "the sign-in screen");
  if (register) {
    await click(() => findXPath(driver, `//button[@role='tab'][normalize-space()=${xpathText(labels.register)}]`));
    await typeInto(driver, "#auth-name", analyst.name);
  }
  await typeInto(driver, "#auth-email", analyst.email);
  await typeInto(driver, "#auth-passcode", analyst.passcode);
  if (register) await typeInto(driver, "#auth-confirm", analyst.passcode);
  await click(() => find(driver, ".auth-panel button[type=submit]"));
  await find(driver, ".app-shell", "the workspace");
}

/** Makes a case from the welcome form (the first case) and waits until it is open. */
export async function createFirstCase(driver, title) {
  await typeInto(driver, "#welcome-name", title);
  await press(driver, Key.ENTER);
  await find(driver, ".lv-session-card-active", "the new case");
}

export async function openCaseMenu(driver, title) {
  const card = await findXPath(driver, `//div[contains(@class,'lv-session-card')][.//span[text()=${xpathText(title)}]]`, `the card of ${title}`);
  await driver.actions().move({ origin: card }).perform();
  await click(() => card.findElement(By.css(".session-menu-trigger")), "the case menu button");
  await find(driver, ".session-dropdown", "the case menu");
}

export async function chooseMenuItem(driver, label) {
  await click(async () => (await find(driver, ".session-dropdown")).findElement(By.xpath(`.//button[normalize-space()=${xpathText(label)}]`)), label);
}

/** Opens a workspace tab of the sidebar by its label. */
export async function openTab(driver, label) {
  await click(() => findXPath(driver, `//button[contains(@class,'lv-nav-tab')][normalize-space()=${xpathText(label)}]`, `the ${label} tab`));
}

/** Opens the settings dialog from the sidebar's gear and goes to the tab labelled `tab`. */
export async function openSettings(driver, tab, { title = "Settings" } = {}) {
  if ((await driver.findElements(By.css(".settings-panel"))).length === 0) {
    await click(() => find(driver, `aside button[aria-label=${JSON.stringify(title)}]`, "the settings button"), "the settings button");
  }
  await find(driver, ".settings-panel", "the settings dialog");
  await click(() => findXPath(driver, `//div[contains(@class,'settings-panel')]//button[@role='tab'][normalize-space()=${xpathText(tab)}]`), `the ${tab} tab`);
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
  const labelEl = await findXPath(driver, `//div[contains(@class,'settings-panel')]//label[normalize-space()=${xpathText(label)}]`, `the ${label} field`);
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
    const el = await findXPath(driver, head, "the credentials drawer");
    return (await el.getAttribute("aria-expanded")) === "true" ? { click: async () => undefined } : el;
  }, "the credentials drawer");
}

/** Settings → Hermes: types the gateway's address and key, saves, and waits until the gateway is online. */
export async function configureGateway(driver, url, key) {
  await openSettings(driver, "Hermes");
  await openCredentials(driver);
  await fillSettingsField(driver, "Gateway URL", url);
  await fillSettingsField(driver, "API key", key);
  await click(() => findXPath(driver, "//div[contains(@class,'settings-panel')]//button[normalize-space()='Save']"), "Save");
  await findXPath(driver, "//div[contains(@class,'settings-panel')]//span[normalize-space()='Gateway online']", "the gateway online", 30000);
}

/** Settings → Telegram: types the API ID and hash and saves them. */
export async function configureTelegram(driver, apiId, apiHash) {
  await openSettings(driver, "Telegram");
  await fillSettingsField(driver, "API ID", apiId);
  await fillSettingsField(driver, "API hash", apiHash);
  await click(() => findXPath(driver, "//div[contains(@class,'settings-panel')]//button[normalize-space()='Save']"), "Save");
  await findXPath(driver, "//span[normalize-space()='API credentials set']", "the credentials stored", 20000);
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

/** The processes below `pid` (children first-level and deeper), as {pid, name}. */
export function descendants(pid) {
  const out = [];
  const walk = (parent) => {
    let children = [];
    try {
      children = fs.readFileSync(`/proc/${parent}/task/${parent}/children`, "utf8").trim().split(/\s+/).filter(Boolean);
    } catch {
      return;
    }
    for (const child of children.map(Number)) {
      let name = "";
      try {
        name = fs.readFileSync(`/proc/${child}/comm`, "utf8").trim();
      } catch {
        continue;
      }
      out.push({ pid: child, name });
      walk(child);
    }
  };
  walk(pid);
  return out;
}

/** The program's process under the app's WebKitWebDriver. */
export const programPid = (app) =>
  waitFor(() => descendants(app.driverPid).find((p) => p.name === "lumivane")?.pid, { what: "the program's process" });

// ---- the agent gateway stand-in ----

/**
 * Starts tests/fakes/fake_gateway.py on a free loopback port with a rules file the test rewrites
 * as it goes (`setRules`); `requests()` reads its log. `stop()` ends it at once (SIGKILL), as a
 * gateway that dies. It exits by itself after `lifetime` seconds.
 */
export async function startFakeGateway(dir, rules, { lifetime = 600 } = {}) {
  fs.mkdirSync(dir, { recursive: true });
  const files = {
    port: path.join(dir, "gateway.port"),
    log: path.join(dir, "gateway.log"),
    rules: path.join(dir, "gateway-rules.json"),
  };
  const setRules = (next) => {
    fs.writeFileSync(files.rules + ".tmp", JSON.stringify(next));
    fs.renameSync(files.rules + ".tmp", files.rules);
  };
  setRules(rules);
  const child = spawn("python3", [path.join(FAKES, "fake_gateway.py"), "--port-file", files.port, "--log", files.log,
    "--rules", files.rules, "--lifetime", String(lifetime)], { stdio: ["ignore", "ignore", "inherit"] });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const port = Number(await waitFor(() => fs.existsSync(files.port) && fs.readFileSync(files.port, "utf8"), { what: "the fake gateway's port" }));
  return {
    url: `http://127.0.0.1:${port}`,
    setRules,
    requests: () => (fs.existsSync(files.log) ? fs.readFileSync(files.log, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l)) : []),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
      await exited;
    },
  };
}

/** The gateway's answers: health, sessions, and `chat` for every chat request (scan, correlate, chat alike). */
export const gatewayRules = (chat) => ({
  "GET */health": { json: { status: "ok" } },
  "POST */api/sessions": { json: { id: "sess-journey" } },
  "POST */api/sessions/*/chat": chat,
});

/** A chat answer whose text is `text` (the gateway's `output`). */
export const chatAnswer = (text, extra = {}) => ({ json: { output: text }, ...extra });

// ---- the Telegram bridge stand-in ----

const bridgeOk = (data) => JSON.stringify({ ok: true, data }) + "\n";

/**
 * Fills a directory for the stand-in bridge (tests/fakes/telegram-project): not signed in until a
 * sign-in with a code; one channel with history; `live` messages streamed by the monitor.
 */
export function fakeBridge(dir, { live = [], pauseMs = 300, username = "ana_tg", signedIn = false } = {}) {
  fs.mkdirSync(dir, { recursive: true });
  const write = (name, text) => fs.writeFileSync(path.join(dir, name), text);
  write("status.stdout", bridgeOk({ authorized: false, me: null }));
  if (signedIn) write("signed-in", "");
  write("status.signed-in.stdout", bridgeOk({ authorized: true, me: { username, firstName: "Ana", phone: null } }));
  write("send-code.stdout", bridgeOk({ phoneCodeHash: "hash-journey" }));
  write("sign-in.stdout", bridgeOk({ authorized: true }));
  write("monitor.out", live.map((m) => JSON.stringify({ event: "message", ...m })).join("\n") + (live.length ? "\n" : ""));
  write("monitor.pause-ms", String(pauseMs));
  return {
    dir,
    write,
    calls: () => {
      const file = path.join(dir, "calls.jsonl");
      return fs.existsSync(file) ? fs.readFileSync(file, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l)) : [];
    },
  };
}

/** Writes the stand-in's chat list and its history. */
export function bridgeChats(bridge, chats, history) {
  bridge.write("list-dialogs.stdout", bridgeOk({ dialogs: chats }));
  bridge.write("list-dialogs.signed-in.stdout", bridgeOk({ dialogs: chats }));
  bridge.write("history.stdout", bridgeOk({ messages: history }));
  bridge.write("history.signed-in.stdout", bridgeOk({ messages: history }));
}

/** The message cards of the Telegram tab, newest first. */
export const telegramCards = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('.tg-card')].map((c) => ({
    id: c.dataset.eventId, text: c.querySelector('.tg-card-text')?.textContent ?? '',
    tags: [...c.querySelectorAll('.tg-tag')].map((t) => t.textContent),
    onGraph: !!c.querySelector('.tg-on-graph') }))`);

export { sleep };
