// The settings dialog in the real window: a gateway address and key saved, kept across a restart and
// a sign-in; a gateway address's password kept only in the sealed settings; the setup guides' links
// go to the system browser, never into the window; the tabs in a light and a dark theme.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { call, filesHolding, makeHome, startApp, waitFor } from "./harness.mjs";
import { gatewayRules, startFakeGateway } from "./fakes.mjs";
import {
  button, chooseTheme, click, closeSettings, configureGateway, fillSettingsField, find, findX, localStorageWritten, openCredentials,
  openSettings, register, settingsField, signIn,
} from "./page.mjs";

const T = { timeout: 240000 };
const gateway = "https://gateway.lumivane.invalid/hermes";
const gatewayKey = "e2e-gateway-key-7731";

/** Makes a stand-in the system's handler for web addresses: it only notes each address it gets. */
function installStandInBrowser(home) {
  const log = path.join(home, "opened-urls.txt");
  const script = path.join(home, "stand-in-browser.sh");
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  const apps = path.join(home, ".local/share/applications");
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(
    path.join(apps, "lumivane-e2e-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  fs.mkdirSync(path.join(home, ".config"), { recursive: true });
  fs.writeFileSync(
    path.join(home, ".config/mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=lumivane-e2e-browser.desktop\nx-scheme-handler/https=lumivane-e2e-browser.desktop\n",
  );
  return () => (fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n").filter(Boolean) : []);
}

test("a gateway address and key are saved, kept across a restart and found after signing in", T, async () => {
  const home = makeHome();
  let app = await startApp({ home });
  try {
    const { driver } = app;
    await register(driver);
    await openSettings(driver, "Hermes");
    await openCredentials(driver);
    await fillSettingsField(driver, "Gateway URL", gateway);
    await fillSettingsField(driver, "API key", gatewayKey);
    await click(() => button(driver, "Save", "//div[@id='settings-tabpanel']"), "Save");
    // Quitting runs no page code: wait until the native store holds the save.
    await waitFor(async () => {
      const stored = await call(driver, "load_integration_config");
      return stored.ok && stored.value?.hermesApiKey === gatewayKey && stored.value.hermesGatewayUrl === gateway;
    }, { what: "the saved configuration", timeoutMs: 30000 });
    const storage = await driver.executeScript("return JSON.stringify({ ...localStorage })");
    assert.ok(!storage.includes(gatewayKey), "the key never reaches local storage");
    assert.ok(storage.includes(gateway), "the address is kept locally");
    await app.screenshot("settings-hermes-drovant");
  } finally {
    await app.quit();
  }

  app = await startApp({ home });
  try {
    const { driver } = app;
    await signIn(driver);
    await openSettings(driver, "Hermes");
    await openCredentials(driver);
    await waitFor(async () => (await (await settingsField(driver, "API key")).getAttribute("value")) === gatewayKey, {
      what: "the stored key read again after signing in",
    });
    assert.equal(await (await settingsField(driver, "Gateway URL")).getAttribute("value"), gateway);
    assert.equal(await (await settingsField(driver, "API key")).getAttribute("type"), "password");
    assert.match(await (await find(driver, "#settings-tabpanel")).getText(), new RegExp(`${gateway.replace(/[./]/g, "\\$&")}/health`));
  } finally {
    await app.quit();
  }
});

test("a gateway address's password stays in the sealed settings: never in local storage, a file or on screen", T, async () => {
  const home = makeHome();
  const password = "pw-e2e-Quartz-5518";
  const fake = await startFakeGateway(fs.mkdtempSync(path.join(path.dirname(home), "gateway-")), gatewayRules({ json: { output: "ok" } }));
  const local = fake.url.replace("http://", `http://analyst:${password}@`);
  const remote = `https://analyst:${password}@gateway.lumivane.invalid/base`;
  const remoteShown = "https://gateway.lumivane.invalid/base";
  const panelText = async (driver) => (await find(driver, "#settings-tabpanel")).getText();
  const storedUrl = async (driver) => (await call(driver, "load_integration_config")).value?.hermesGatewayUrl;
  const leaksUnderHome = () => filesHolding(home, password).map((f) => path.relative(home, f));

  async function savedAndShownWithoutPassword(driver) {
    await register(driver);
    // The password still reaches the gateway: the address's user part is sent as Basic credentials.
    await configureGateway(driver, local, "k");
    const basic = `Basic ${Buffer.from(`analyst:${password}`).toString("base64")}`;
    assert.ok(fake.requests().some((r) => r.path.endsWith("/health") && r.headers.Authorization === basic), "the gateway got the address's credentials");
    assert.match(await panelText(driver), new RegExp(`http://127\\.0\\.0\\.1:\\d+/health`));
    assert.ok(!(await panelText(driver)).includes("analyst"), "the tab names no part of the user part");

    // An address that cannot be reached: its failure text names the address.
    await fillSettingsField(driver, "Gateway URL", remote);
    await click(() => button(driver, "Save", "//div[@id='settings-tabpanel']"), "Save");
    await waitFor(async () => (await panelText(driver)).includes(`${remoteShown}/health`) && (await panelText(driver)).includes("Offline"),
      { what: "the unreachable address's status", timeoutMs: 30000 });
    await driver.executeScript("document.querySelector('#settings-tabpanel .settings-status-row')?.scrollIntoView({ block: 'center' })");
    await app.screenshot("settings-hermes-password-address");
    const shown = await panelText(driver);
    assert.ok(shown.includes(`error sending request for url (${remoteShown}/health)`), shown);
    assert.ok(!shown.includes(password), `the settings show the password: ${shown}`);
    assert.equal(await storedUrl(driver), remote, "the sealed settings keep the whole address");
  }

  async function keptOnALaterSave(driver) {
    await signIn(driver);
    await openSettings(driver, "Hermes");
    await openCredentials(driver);
    // The field holds what the analyst saved, so a save of another field keeps the password.
    await waitFor(async () => (await (await settingsField(driver, "Gateway URL")).getAttribute("value")) === remote,
      { what: "the stored address read again after signing in" });
    await fillSettingsField(driver, "API key", "k2");
    await click(() => button(driver, "Save", "//div[@id='settings-tabpanel']"), "Save");
    await waitFor(async () => (await call(driver, "load_integration_config")).value?.hermesApiKey === "k2", { what: "the second save" });
    assert.equal(await storedUrl(driver), remote);
    await waitFor(async () => (await panelText(driver)).includes(`${remoteShown}/health`), { what: "the address's status row" });
    assert.ok(!(await panelText(driver)).includes(password));
  }

  let app;
  try {
    for (const phase of [savedAndShownWithoutPassword, keptOnALaterSave]) {
      app = await startApp({ home });
      try {
        await phase(app.driver);
        await localStorageWritten(app.driver, home);
        assert.deepEqual(leaksUnderHome(), [], "files under HOME hold the password");
      } finally {
        await app.quit();
      }
    }
  } finally {
    await fake.stop();
  }
});

test("a gateway address parsers would read as another host is refused before anything is written; Refresh asks about the saved one", T, async () => {
  const home = makeHome();
  const fake = await startFakeGateway(fs.mkdtempSync(path.join(path.dirname(home), "gateway-")), gatewayRules({ json: { output: "ok" } }));
  const here = fake.url.replace("http://", "");
  // Each address, and what of its password must be found nowhere (in the tab, local storage, any
  // file under HOME in UTF-8 or UTF-16LE, or a request the gateway got).
  const refused = [
    ["http://ana:2024#Spring@127.0.0.1:8642", ["2024#", "Spring"]],
    ["http://ana:/pw@127.0.0.1:8642", [":/pw", "/pw@"]],
    ["http://ana:Tr0ub@dor#1@127.0.0.1:8642", ["Tr0ub", "dor#1"]],
    ["https://ana:p@ss/word@gw.example:8642", ["p@ss", "ss/word"]],
    [`http://analyst:se#cret@${here}`, ["se#cret", "cret@"]],
  ];
  const pieces = refused.flatMap(([, p]) => p);
  const refusal = "The password in this address holds a character that must be percent-encoded: write %40 for @, %23 for #, %3F for ?, %2F for / and %5C for \\. Nothing was saved.";
  const panelText = async (driver) => (await find(driver, "#settings-tabpanel")).getText();
  const storage = (driver) => driver.executeScript("return JSON.stringify({ ...localStorage })");
  const piecesIn = (text) => pieces.filter((piece) => text.includes(piece));
  const leaksUnderHome = () => pieces.flatMap((piece) => filesHolding(home, piece).map((f) => `${piece} in ${path.relative(home, f)}`));
  const requestsHolding = () => fake.requests().filter((r) => piecesIn(JSON.stringify(r)).length > 0 ||
    /^Basic /.test(r.headers.Authorization ?? ""));
  const savedUrl = async (driver) => (await call(driver, "load_integration_config")).value?.hermesGatewayUrl;

  async function nothingWritten(driver, when) {
    const text = await panelText(driver);
    console.log(`${when}: ${JSON.stringify(text.match(/Gateway endpoint.*?Model/s)?.[0])}`);
    assert.deepEqual(piecesIn(text), [], `${when}: the tab shows ${text}`);
    assert.deepEqual(piecesIn(await storage(driver)), [], `${when}: local storage holds a piece`);
    await localStorageWritten(driver, home);
    assert.deepEqual(leaksUnderHome(), [], `${when}: files under HOME`);
    assert.equal(await savedUrl(driver), fake.url, `${when}: the saved address is the one saved before`);
    assert.deepEqual(requestsHolding(), [], `${when}: the gateway was asked with a refused address`);
  }

  const app = await startApp({ home });
  try {
    const { driver } = app;
    await register(driver);
    await configureGateway(driver, fake.url, "k");
    for (const [address] of refused) {
      await fillSettingsField(driver, "Gateway URL", address);
      const asked = fake.requests().length;
      await click(() => button(driver, "Save", "//div[@id='settings-tabpanel']"), "Save");
      const alert = await find(driver, "#settings-tabpanel [role=alert]", "the refusal");
      assert.equal(await alert.getText(), refusal);
      await nothingWritten(driver, `saved ${address}`);
      assert.equal(fake.requests().length, asked, "a refused save asks the gateway nothing");

      // Refresh asks about the saved address, which answers.
      await click(() => button(driver, "Refresh", "//div[@id='settings-tabpanel']"), "Refresh");
      await waitFor(() => fake.requests().length > asked, { what: "the saved address asked after Refresh", timeoutMs: 30000 });
      await waitFor(async () => (await panelText(driver)).includes(`${fake.url}/health`) && (await panelText(driver)).includes("Gateway online"),
        { what: "the saved address's status", timeoutMs: 30000 });
      await nothingWritten(driver, `refreshed after ${address}`);
    }
    for (const theme of ["DROVANT", "Monaco"]) {
      if (theme !== "DROVANT") {
        await chooseTheme(driver, theme);
        await openSettings(driver, "Hermes");
        await openCredentials(driver);
        await fillSettingsField(driver, "Gateway URL", refused[2][0]);
        await click(() => button(driver, "Save", "//div[@id='settings-tabpanel']"), "Save");
      }
      const alert = await find(driver, "#settings-tabpanel [role=alert]", "the refusal");
      await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", alert);
      await app.screenshot(`settings-hermes-address-refused-${theme.toLowerCase()}`);
    }
    await nothingWritten(driver, "in the dark theme");
  } finally {
    await app.quit();
    await fake.stop();
  }
  assert.deepEqual(leaksUnderHome(), [], "files under HOME hold a piece after quitting");
});

test("the setup guides' links open in the system browser, never in the window; the tabs in light and dark", T, async () => {
  const home = makeHome();
  const opened = installStandInBrowser(home);
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await register(driver);
    await openSettings(driver, "Setup");
    await app.screenshot("settings-setup-drovant");
    await (await findX(driver, "//div[@id='settings-tabpanel']//a[normalize-space()='Hermes docs →']")).click();
    await (await findX(driver, "//div[@id='settings-tabpanel']//a[normalize-space()='Telegram API portal →']")).click();
    await waitFor(() => opened().length === 2, { what: "both links handed to the system browser", timeoutMs: 20000 });
    assert.deepEqual(opened(), ["https://hermes-agent.nousresearch.com/docs/", "https://my.telegram.org/apps"]);
    assert.equal(await driver.getCurrentUrl(), "lumivane://localhost/index.html");
    assert.equal((await driver.getAllWindowHandles()).length, 1);

    for (const tab of ["Appearance", "Account", "Graph", "NVIDIA", "Telegram", "About"]) {
      await openSettings(driver, tab);
      await app.screenshot(`settings-${tab.toLowerCase()}-drovant`);
    }
    await closeSettings(driver);
    await chooseTheme(driver, "Angola");
    for (const tab of ["Hermes", "Telegram", "Setup"]) {
      await openSettings(driver, tab);
      await app.screenshot(`settings-${tab.toLowerCase()}-angola`);
    }
  } finally {
    await app.quit();
  }
});
