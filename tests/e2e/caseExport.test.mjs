// The JSON case export as the analyst makes it from the case menu: a long title still gives a
// ".json" file, and a download folder that refuses the file is named with its cause in the case log.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { LUMIVANE_BIN, makeHome, programPid, startApp, waitFor } from "./harness.mjs";
import { chooseMenuItem, createFirstCase, openCaseMenu, register, storedCases } from "./page.mjs";

const T = { timeout: 240000 };
// 300 characters, accented letters among them: well over the 200 bytes a download's name may have.
const TITLE = `${"Vigilância do porto, ação ".repeat(12).slice(0, 299)}x`;

/**
 * Why the program cannot be given a download folder of its own here, or null: the folder is a
 * small tmpfs mounted in a private mount namespace, which takes root.
 */
function whyNoPrivateMounts() {
  if (process.getuid() !== 0) return "mounting a download folder of its own takes root";
  try {
    execFileSync("unshare", ["--mount", "--propagation", "private", "true"], { stdio: "ignore" });
    return null;
  } catch (error) {
    return `no private mount namespace here (${error.message.split("\n")[0]})`;
  }
}

/**
 * A program whose download folder is a tmpfs of 1 MB in a mount namespace of its own: the test
 * makes it read-only or fills it from inside that namespace (nsenter) while the program runs.
 */
function programWithOwnDownloads(home, downloads) {
  const wrapper = path.join(home, "lumivane-own-downloads");
  fs.writeFileSync(wrapper, `#!/bin/sh
exec unshare --mount --propagation private sh -c 'mkdir -p "$0" && mount -t tmpfs -o size=1m,mode=0755 tmpfs "$0" && exec "$@"' \\
  "${downloads}" "${LUMIVANE_BIN}" "$@"
`, { mode: 0o755 });
  return wrapper;
}

test("a case exported under a long title keeps its .json; a read-only or full download folder is named in the case log", T, async (t) => {
  const why = whyNoPrivateMounts();
  if (why) return t.skip(why);
  const home = makeHome();
  const downloads = path.join(home, "Downloads");
  const app = await startApp({ home, binary: programWithOwnDownloads(home, downloads) });
  const { driver } = app;
  try {
    const pid = await programPid(app);
    const inProgramMounts = (...command) => execFileSync("nsenter", ["--target", String(pid), "--mount", "--", ...command]);
    const logLine = () => driver.executeScript("return document.querySelector('.agent-chat-log')?.textContent ?? null");
    const exportCase = async () => {
      await openCaseMenu(driver, TITLE);
      await chooseMenuItem(driver, "Export JSON");
    };
    await register(driver);
    await createFirstCase(driver, TITLE);

    await t.test("a 300-byte title: the file still ends in .json, within the name's length", async () => {
      await exportCase();
      const line = await waitFor(async () => /^Case export/.test((await logLine()) ?? "") && logLine(), { what: "the export's log line" });
      const [, name, folder] = /^Case exported as (.*) in (.*)\.$/.exec(line) ?? [];
      assert.ok(name, `the export succeeded: ${line}`);
      assert.ok(name.endsWith(".json"), `the file is a .json: ${name}`);
      assert.ok(Buffer.byteLength(name) <= 200, `the name leaves room for " (n)" in 255 bytes: ${Buffer.byteLength(name)} bytes`);
      assert.ok(`lumivane-${TITLE.replace(/\s+/g, "-").toLowerCase()}`.startsWith(name.slice(0, -".json".length)), name);
      assert.equal(folder, downloads);
      const saved = JSON.parse(inProgramMounts("cat", path.join(downloads, name)).toString("utf8"));
      assert.equal(saved.title, TITLE);
    });

    const refusals = [
      { folder: "read-only", prepare: () => inProgramMounts("mount", "-o", "remount,ro", downloads), cause: "Read-only file system (os error 30)" },
      {
        folder: "full",
        prepare: () => {
          inProgramMounts("mount", "-o", "remount,rw", downloads);
          inProgramMounts("sh", "-c", `dd if=/dev/zero of='${downloads}/filler' bs=4k 2>/dev/null; true`);
        },
        cause: "No space left on device (os error 28)",
      },
    ];
    for (const { folder, prepare, cause } of refusals) {
      await t.test(`a ${folder} download folder: the case log names the cause`, async () => {
        prepare();
        await exportCase();
        const expected = `Case export failed: ${cause}`;
        await waitFor(async () => (await logLine()) === expected, { what: `"${expected}"`, timeoutMs: 20000 })
          .catch(async (error) => assert.fail(`${error.message}; the log says "${await logLine()}"`));
        await waitFor(async () => (await storedCases(driver)).find((c) => c.title === TITLE)?.commandLog?.[0] === expected,
          { what: "the failure in the stored case log" });
        await app.screenshot(`case-export-${folder}`);
      });
    }
  } finally {
    await app.quit().catch(() => undefined);
  }
});
