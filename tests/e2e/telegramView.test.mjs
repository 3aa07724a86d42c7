// The Telegram view as a signed-in analyst meets it: while the desk asks the bridge whether the
// account is signed in, the view says it is checking (a capture taken at once, never "Connect
// Telegram"); a check that fails says it could not check, in the desk's language, and Try again
// leaves the focus where the analyst goes on. A join refused by the bridge and the chat list refused
// after it read in Portuguese, with no refusal name on screen. The settings' sign-in, by keyboard
// alone: the focus waits in the code field after Send code, and a refusal reads as one (role alert,
// the refusal colour) in a light and a dark theme.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { FAKES_BIN, call, makeHome, screenshotWindow, startApp, waitFor } from "./harness.mjs";
import {
  By, Key, bodyText, click, closeSettings, createFirstCase, find, findX, openSettings, paletteTheme, press, register, typeInto,
} from "./page.mjs";
import { fakeBridge } from "./fakes.mjs";

const T = { timeout: 240000 };
const PANEL = "//div[contains(@class,'settings-panel')]";
const CHAT = { id: "-5005", title: "Harbour", username: null, kind: "channel" };
const UNREACHABLE = { ok: false, error: "ConnectionError: Connection to Telegram failed 5 time(s)", code: "connection-failed" };
const NOT_SIGNED_IN = { ok: false, error: "Telegram is not signed in", code: "not-signed-in" };
const line = (value) => `${JSON.stringify(value)}\n`;

const credentials = async (driver) => {
  const saved = await call(driver, "save_integration_config", {
    config: { hermesGatewayUrl: "", hermesApiKey: "", nvidiaApiKey: "", nvidiaNimEndpoint: "", openaiApiKey: "", telegramApiId: "12345", telegramApiHash: "abcdef" },
  });
  if (!saved.ok) throw new Error(`save_integration_config: ${saved.error}`);
};
const telegramTab = (driver) => findX(driver, "//button[contains(@class,'lv-nav-tab')][normalize-space()='Telegram']", "the Telegram tab");
const activeElement = (driver) =>
  driver.executeScript("const a = document.activeElement; return a ? `${a.tagName.toLowerCase()}|${a.getAttribute('placeholder') || a.labels?.[0]?.textContent || a.getAttribute('aria-label') || a.textContent.trim()}` : null");

async function toPortuguese(driver) {
  await openSettings(driver, "Language");
  await click(() => findX(driver, "//button[@role='radio'][.//span[normalize-space()='Português (BR)']]"), "Portuguese");
  await closeSettings(driver);
}

test("the Telegram view says it checks until it knows, and that it could not check when the check fails", T, async () => {
  const home = makeHome();
  const bridge = fakeBridge(path.join(home, "fake-bridge"), { signedIn: true, chats: [CHAT] });
  bridge.write("status.sleep-ms", "500"); // about as long as the real bridge takes to answer
  const app = await startApp({ home, binary: FAKES_BIN, env: { FAKE_BRIDGE_DIR: bridge.dir } });
  const { driver } = app;
  try {
    await credentials(driver);
    await register(driver);
    await createFirstCase(driver, "Harbour watch");
    const tab = await telegramTab(driver);
    const clicked = Date.now();
    await tab.click();
    // The first frame of the view, whichever it is, captured as soon as it is there.
    const shown = await waitFor(() => driver.executeScript(`
      const view = document.querySelector(".tg-check, .tg-connected-as, .tg-tile");
      return view ? view.closest(".h-full").innerText : null;`), { what: "the Telegram view", intervalMs: 10 });
    const seen = Date.now();
    await screenshotWindow("telegram-view-opening");
    const took = Date.now() - seen;
    // What the capture shows is what the view still shows once it is taken.
    const after = await driver.executeScript("return document.querySelector('.tg-check, .tg-connected-as, .tg-tile')?.closest('.h-full').innerText");
    console.log(`opened the Telegram view: drawn ${seen - clicked} ms after the click, reading ${JSON.stringify(shown)}; ` +
      `the capture (taken at once, ${took} ms with the capture tool's start) and the view after it read ${JSON.stringify(after)}`);
    assert.doesNotMatch(after, /Connect Telegram/i);
    assert.doesNotMatch(shown, /Connect Telegram/i);
    assert.match(shown, /Checking the Telegram sign-in…|Connected as/);
    await findX(driver, "//span[contains(@class,'tg-connected-as')]", "the account's name", 20000);

  } finally {
    await app.quit();
  }
});

test("a check that fails says it could not check, in Portuguese, and Try again leaves the focus in the view", T, async () => {
  const home = makeHome();
  const bridge = fakeBridge(path.join(home, "fake-bridge"), { signedIn: true, chats: [CHAT] });
  // Telegram out of reach, as the real bridge answers then.
  bridge.write("status.signed-in.stdout", line(UNREACHABLE));
  bridge.write("status.exit", "1");
  const app = await startApp({ home, binary: FAKES_BIN, env: { FAKE_BRIDGE_DIR: bridge.dir } });
  const { driver } = app;
  try {
    await credentials(driver);
    await register(driver);
    await createFirstCase(driver, "Harbour watch");
    await toPortuguese(driver);
    await click(() => telegramTab(driver), "the Telegram tab");
    const failed = await findX(driver, "//div[@role='alert'][.//h3]", "the failed check", 30000);
    const failedText = await failed.getText();
    console.log(`status check failed -> ${JSON.stringify(failedText)}`);
    assert.match(failedText, /Não foi possível verificar a conexão com o Telegram/i);
    assert.match(failedText, /Não foi possível alcançar o Telegram: .*\(ConnectionError: Connection to Telegram failed 5 time\(s\)\)/);
    assert.doesNotMatch(await bodyText(driver), /Conecte o Telegram|\[telegram:/);
    for (const theme of ["drovant", "monaco"]) {
      if (theme !== "drovant") await paletteTheme(driver, theme);
      await app.screenshot(`telegram-view-check-failed-pt-${theme}`);
    }
    await paletteTheme(driver, "drovant");

    // Telegram back: Try again, and the focus goes to the join field of the view that shows now.
    bridge.write("status.signed-in.stdout", line({ ok: true, data: { authorized: true, me: { username: "ana_tg", firstName: "Ana", phone: null } } }));
    bridge.write("status.exit", "0");
    await click(() => findX(driver, "//button[normalize-space()='Tentar novamente']", "Try again"), "Try again");
    await findX(driver, "//span[contains(@class,'tg-connected-as')]", "the account's name", 20000);
    await waitFor(async () => (await activeElement(driver)) === "input|@canal ou t.me/+convite", { what: "the focus in the join field" });
    console.log(`after Try again the focus is on ${await activeElement(driver)}`);
  } finally {
    await app.quit();
  }
});

test("a join and the chat list refused after it read in Portuguese, and the focus stays in the join field", T, async () => {
  const home = makeHome();
  const bridge = fakeBridge(path.join(home, "fake-bridge"), { signedIn: true, chats: [CHAT] });
  const app = await startApp({ home, binary: FAKES_BIN, env: { FAKE_BRIDGE_DIR: bridge.dir } });
  const { driver } = app;
  try {
    await credentials(driver);
    await register(driver);
    await createFirstCase(driver, "Harbour watch");
    await toPortuguese(driver);
    await click(() => telegramTab(driver), "the Telegram tab");
    await findX(driver, "//button[contains(@class,'tg-dialog')]", "the chat list", 30000);
    // Telegram ended the account's session meanwhile: the join and the list after it are refused,
    // as the real bridge refuses them.
    bridge.write("join.signed-in.stdout", line(NOT_SIGNED_IN));
    bridge.write("join.exit", "1");
    bridge.write("list-dialogs.signed-in.stdout", line(NOT_SIGNED_IN));
    bridge.write("list-dialogs.exit", "1");
    const field = await find(driver, "input[placeholder='@canal ou t.me/+convite']", "the join field");
    await field.click();
    await press(driver, "@news", Key.ENTER);
    await waitFor(() => bridge.calls().filter((c) => c.argv?.[0] === "list-dialogs").length >= 2, { what: "the list asked again", timeoutMs: 30000 });
    const status = await findX(driver, "//p[@role='status'][normalize-space()='O Telegram não está autenticado']", "the refusal", 30000);
    await driver.sleep(500); // nothing replaces it afterwards
    assert.equal(await status.getText(), "O Telegram não está autenticado");
    const text = await bodyText(driver);
    assert.doesNotMatch(text, /\[telegram:|Telegram is not signed in/);
    console.log(`join "@news" refused, list refused -> ${JSON.stringify(await status.getText())}; focus on ${await activeElement(driver)}`);
    assert.equal(await activeElement(driver), "input|@canal ou t.me/+convite");
    await app.screenshot("telegram-join-refused-pt");
  } finally {
    await app.quit();
  }
});

test("the settings' sign-in by keyboard: the focus waits in the code field, and a refusal reads as one", T, async () => {
  const home = makeHome();
  const bridge = fakeBridge(path.join(home, "fake-bridge"), { chats: [CHAT] });
  bridge.write("send-code.sleep-ms", "400");
  const app = await startApp({ home, binary: FAKES_BIN, env: { FAKE_BRIDGE_DIR: bridge.dir } });
  const { driver } = app;
  try {
    await credentials(driver);
    await register(driver);
    await createFirstCase(driver, "Harbour watch");
    await openSettings(driver, "Telegram");
    const phone = await findX(driver, `${PANEL}//input[@aria-describedby][ancestor::div[contains(@class,'settings-signin')]]`, "the phone field", 20000);
    await phone.click();
    // From here on, keys only: the phone, Tab past the eye to Send code, Enter.
    await press(driver, "+15550001", Key.TAB, Key.TAB, Key.ENTER);
    await findX(driver, `${PANEL}//p[@role='status'][normalize-space()='SMS code sent — enter it above.']`, "the code sent", 20000);
    await waitFor(async () => (await activeElement(driver)) === "input|Login code", { what: "the focus in the code field" });
    console.log(`after Send code (keyboard) the focus is on ${await activeElement(driver)}`);
    await press(driver, "12345", Key.TAB, Key.ENTER);
    await findX(driver, `${PANEL}//p[@role='status'][normalize-space()='Telegram session authorized.']`, "signed in", 20000);
    await waitFor(async () => (await activeElement(driver)).startsWith("button|"), { what: "the focus on a button" });
    console.log(`after Sign in (keyboard) the focus is on ${await activeElement(driver)}`);
    assert.notEqual(await driver.executeScript("return document.activeElement === document.body"), true);

    // A refusal: a phone number Telegram refuses, as the real bridge words it.
    await closeSettings(driver);
    bridge.write("send-code.stdout", line({ ok: false, error: "A Telegram phone number is digits in international format, e.g. +15551234567", code: "phone-invalid" }));
    bridge.write("send-code.exit", "1");
    // Signed in, the sign-in form is gone; a fresh account shows it again.
    bridge.write("status.signed-in.stdout", line({ ok: true, data: { authorized: false, me: null } }));
    await openSettings(driver, "Telegram");
    const again = await findX(driver, `${PANEL}//input[@aria-describedby][ancestor::div[contains(@class,'settings-signin')]]`, "the phone field", 20000);
    await again.clear();
    await again.sendKeys("ana");
    await press(driver, Key.TAB, Key.TAB, Key.ENTER);
    const refusal = await findX(driver, `${PANEL}//p[@role='alert']`, "the refusal", 20000);
    const look = await driver.executeScript("const p = arguments[0]; return { text: p.textContent, color: getComputedStyle(p).color };", refusal);
    console.log(`phone "ana" -> ${JSON.stringify(look)}; focus on ${await activeElement(driver)}`);
    assert.match(look.text, /digits in international format/);
    assert.equal(look.color, "rgb(255, 61, 0)");
    for (const theme of ["drovant", "monaco"]) {
      if (theme !== "drovant") {
        await closeSettings(driver);
        await paletteTheme(driver, theme);
        await openSettings(driver, "Telegram");
      }
      const shown = await findX(driver, `${PANEL}//p[@role='alert']`, "the refusal", 20000);
      await driver.executeScript("arguments[0].scrollIntoView({ block: 'end' })", shown);
      console.log(`${theme}: the refusal's colour ${await driver.executeScript("return getComputedStyle(arguments[0]).color", shown)}`);
      await app.screenshot(`telegram-signin-refusal-${theme}`);
    }
  } finally {
    await app.quit();
  }
});
