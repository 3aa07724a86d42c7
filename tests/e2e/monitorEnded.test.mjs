// A live monitor that ends on a failure says why: the stand-in bridge's monitor writes a message,
// then its error line, and exits. The Telegram view shows the reason where the Live mark was, in
// English and in Portuguese, in a light and a dark theme. A join that awaits the admins' approval
// says so in the same view.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { FAKES_BIN, makeHome, startApp, waitFor } from "./harness.mjs";
import { By, click, closeSettings, findX, openSettings, paletteTheme, storedCases, typeInto, watchFirstChat } from "./page.mjs";
import { fakeBridge } from "./fakes.mjs";

const T = { timeout: 180000 };
const REASON = "FloodWaitError: A wait of 300 seconds is required (caused by GetStateRequest)";

test("a monitor that ends on a failure shows its reason in the Telegram view, in both languages", T, async () => {
  const home = makeHome();
  const bridge = fakeBridge(path.join(home, "fake-bridge"), {
    signedIn: true,
    chats: [{ id: "-4004", title: "Harbour", username: null, kind: "channel" }],
  });
  const message = { event: "message", id: "h1", chatId: "-4004", chatTitle: "Harbour", senderId: "u1", senderName: "Rui",
    text: "last words", observedAt: "2026-03-01T12:30:05.000Z" };
  bridge.write("monitor.out", `${JSON.stringify(message)}\n${JSON.stringify({ event: "error", error: REASON })}\n`);
  bridge.write("monitor.exit", "");
  const app = await startApp({ home, binary: FAKES_BIN, env: { FAKE_BRIDGE_DIR: bridge.dir } });
  const { driver } = app;
  try {
    await watchFirstChat(driver, "Harbour watch");
    await click(() => findX(driver, "//button[normalize-space()='Start live monitor']"), "Start");
    const ended = await findX(driver, "//p[contains(@class,'tg-monitor-ended')]", "the monitor's end and its reason", 30000);
    assert.equal(await ended.getText(), `Live monitor stopped: ${REASON}`);
    assert.equal((await driver.findElements(By.css(".tg-live-pill"))).length, 0, "no Live mark");
    await findX(driver, "//button[normalize-space()='Start live monitor']", "Start offered again");
    // What the monitor said before it ended is kept.
    await findX(driver, "//li[@data-event-id='h1']", "the message before the end");
    await waitFor(async () => (await storedCases(driver)).every((c) => c.telegram?.monitoringActive === false),
      { what: "the case stored as not monitoring" });
    await app.screenshot("monitor-ended-reason-en");

    await openSettings(driver, "Language");
    await click(() => findX(driver, "//button[@role='radio'][.//span[normalize-space()='Português (BR)']]"), "Portuguese");
    await closeSettings(driver);
    const pt = await findX(driver, "//p[contains(@class,'tg-monitor-ended')][starts-with(normalize-space(), 'Monitor ao vivo parado:')]",
      "the reason in Portuguese");
    assert.equal(await pt.getText(), `Monitor ao vivo parado: ${REASON}`);
    await app.screenshot("monitor-ended-reason-pt");
    await paletteTheme(driver, "monaco");
    await app.screenshot("monitor-ended-reason-pt-monaco");

    // A chat whose admins approve joins: the request is sent, which is no failure.
    bridge.write("join.stdout", `${JSON.stringify({ ok: true, data: { joinRequestSent: true } })}\n`);
    await typeInto(driver, "input[placeholder='@canal ou t.me/+convite']", "https://t.me/+AbCdEf/");
    await click(() => findX(driver, "//form//button[normalize-space()='Entrar']"), "Join");
    await findX(driver, "//p[@role='status'][normalize-space()='Pedido de entrada enviado: os administradores do chat precisam aprov\u00e1-lo']",
      "the join request's line");
    assert.deepEqual(bridge.calls().find((c) => c.argv[0] === "join").argv, ["join", "--target", "https://t.me/+AbCdEf/"]);
    await app.screenshot("join-request-sent-pt-monaco");
  } finally {
    await app.quit();
  }
});
