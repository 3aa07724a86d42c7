// The Telegram bridge's own refusals in the Portuguese desk. The real bridge (the project's script
// with Telethon) refuses a missing and a malformed phone number before it connects; the stand-in
// answers as the real one does where Telegram would have to be reached first (a join target that
// is neither a public name nor an invite, a monitor whose account is not signed in). Each shows
// the dictionary's Portuguese text; the refusal with no code the desk knows keeps the bridge's own.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { FAKES_BIN, makeHome, startApp } from "./harness.mjs";
import { click, closeSettings, fillSettingsField, findX, openSettings, register, typeInto, watchFirstChat, xpathText } from "./page.mjs";
import { fakeBridge } from "./fakes.mjs";

const T = { timeout: 240000 };
const PANEL = "//div[contains(@class,'settings-panel')]";

async function toPortuguese(driver) {
  await openSettings(driver, "Language");
  await click(() => findX(driver, "//button[@role='radio'][.//span[normalize-space()='Português (BR)']]"), "Portuguese");
}

/** The settings dialog's status line once it reads `text`. */
const statusLine = (driver, text, what) =>
  findX(driver, `${PANEL}//*[normalize-space()=${xpathText(text)}]`, what, 30000);

test("the real bridge's phone refusals read in Portuguese", T, async () => {
  const app = await startApp();
  const { driver } = app;
  try {
    await register(driver);
    await toPortuguese(driver);
    await openSettings(driver, "Telegram");
    await fillSettingsField(driver, "API ID", "12345");
    await fillSettingsField(driver, "API hash", "abcdef");
    await click(() => findX(driver, `${PANEL}//button[normalize-space()='Salvar']`), "Save");
    await findX(driver, "//span[normalize-space()='Credenciais API definidas']", "the credentials stored", 20000);
    const sendCode = () => click(() => findX(driver, `${PANEL}//button[normalize-space()='Enviar código']`), "Send code");

    await sendCode();
    const missing = await statusLine(driver, "Digite o número de telefone da conta Telegram", "the missing phone's refusal");
    console.log(`phone "" -> ${await missing.getText()}`);
    await app.screenshot("bridge-refusal-phone-missing-pt");

    await fillSettingsField(driver, "Número de telefone", "ana");
    await sendCode();
    const malformed = await statusLine(driver,
      "Um número de telefone do Telegram tem só dígitos, em formato internacional, ex. +5511912345678",
      "the malformed phone's refusal");
    console.log(`phone "ana" -> ${await malformed.getText()}`);
    assert.equal((await driver.findElements({ xpath: `${PANEL}//*[contains(text(), 'digits in international format')]` })).length, 0,
      "no English left");
    await app.screenshot("bridge-refusal-phone-invalid-pt");
  } finally {
    await app.quit();
  }
});

test("a join target and a monitor refused by the bridge read in Portuguese", T, async () => {
  const home = makeHome();
  const bridge = fakeBridge(path.join(home, "fake-bridge"), {
    signedIn: true,
    chats: [{ id: "-4004", title: "Harbour", username: null, kind: "channel" }],
  });
  // The replies as the real bridge writes them.
  bridge.write("join.stdout", `${JSON.stringify({ ok: false, error: "Not a public username or invite link: zz", code: "join-target-invalid" })}\n`);
  bridge.write("join.exit", "1");
  bridge.write("monitor.out", `${JSON.stringify({ event: "error", error: "Telegram is not signed in", code: "not-signed-in" })}\n`);
  bridge.write("monitor.exit", "");
  const app = await startApp({ home, binary: FAKES_BIN, env: { FAKE_BRIDGE_DIR: bridge.dir } });
  const { driver } = app;
  try {
    await watchFirstChat(driver, "Harbour watch");
    await toPortuguese(driver);
    await closeSettings(driver);

    await typeInto(driver, "input[placeholder='@canal ou t.me/+convite']", "zz");
    await click(() => findX(driver, "//form//button[normalize-space()='Entrar']"), "Join");
    const join = await findX(driver, "//p[@role='status'][normalize-space()='Não é um nome de usuário público nem um link de convite: zz']",
      "the join's refusal", 30000);
    console.log(`join "zz" -> ${await join.getText()}`);
    await app.screenshot("bridge-refusal-join-pt");

    await click(() => findX(driver, "//button[normalize-space()='Iniciar monitor ao vivo']"), "Start");
    const ended = await findX(driver, "//p[contains(@class,'tg-monitor-ended')]", "the monitor's end and its reason", 30000);
    assert.equal(await ended.getText(), "Monitor ao vivo parado: O Telegram não está autenticado");
    console.log(`monitor not signed in -> ${await ended.getText()}`);
    await app.screenshot("bridge-refusal-monitor-pt");
  } finally {
    await app.quit();
  }
});
