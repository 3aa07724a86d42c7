// Helpers of the end-to-end suite (see run.sh): start the real program through WebKitWebDriver,
// call native commands from the page, take screenshots, launch the program directly.
import { spawn, execFile } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { after } from "node:test";
import { promisify } from "node:util";

const require = createRequire(new URL("../../web/package.json", import.meta.url));
const { Builder } = require("selenium-webdriver");

export const LUMIVANE_BIN = process.env.LUMIVANE_BIN;
/** The program built with tests/fakes/telegram-project as its project directory. */
export const FAKES_BIN = process.env.LUMIVANE_FAKES_BIN;
const ARTIFACTS = process.env.LUMIVANE_E2E_ARTIFACTS ?? "build/e2e-artifacts";
const WORK = process.env.LUMIVANE_E2E_WORK ?? fs.mkdtempSync("/tmp/lumivane-e2e-");

// Whatever a failed or timed-out test left running ends with its file.
const live = new Set();
if (process.env.NODE_TEST_CONTEXT) {
  after(() => {
    for (const child of live) child.kill("SIGKILL");
  });
}
function track(child) {
  live.add(child);
  child.once("exit", () => live.delete(child));
  return child;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const execFileAsync = promisify(execFile);
/** Runs a helper program (xdotool, xprop, …); it is killed after 20 s unless `timeout` says otherwise. */
export const run = (file, args = [], options = {}) => execFileAsync(file, args, { timeout: 20000, ...options });

/** A fresh home directory for one app (its data, web storage and downloads). */
export function makeHome() {
  return fs.mkdtempSync(path.join(WORK, "app-home-"));
}

/** The environment an app runs with: the suite's bus and display, its own HOME, and `extra`. */
export function appEnv(home, extra = {}) {
  return {
    ...process.env,
    ...extra,
    HOME: home,
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
  };
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Polls `probe` until it returns a truthy value; throws after `timeoutMs`. */
export async function waitFor(probe, { timeoutMs = 15000, intervalMs = 100, what = "condition" } = {}) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(intervalMs);
  }
}

async function portOpen(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => (socket.destroy(), resolve(true)));
    socket.once("error", () => resolve(false));
  });
}

/**
 * Starts WebKitWebDriver and, through it, the program in automation mode, and waits until the
 * page has rendered into #root. Options: home (default a fresh one), binary, args, env (added to
 * the program's environment), browserName, waitForRoot. The result's `driverPid` is the WebKitWebDriver process, parent of the program.
 */
export async function startApp({ home = makeHome(), binary = LUMIVANE_BIN, args = ["--automation"], env = {},
                                 browserName = "Lumivane", waitForRoot = true } = {}) {
  const port = await freePort();
  const driverProcess = track(spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    env: appEnv(home, env),
    stdio: ["ignore", "ignore", "inherit"],
  }));
  const exited = new Promise((resolve) => driverProcess.once("exit", resolve));
  try {
    await waitFor(() => portOpen(port), { what: "WebKitWebDriver" });
    const driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({ browserName, "webkitgtk:browserOptions": { binary, args } })
      .build();
    const app = {
      driver,
      home,
      driverPid: driverProcess.pid,
      // WebKitGTK's WebDriver screenshot stalls under Xvfb, so the window is captured from X.
      // The capture waits for the page to paint what it last changed: taken at once, it could show
      // the previous frame (a settings tab's content with the former tab still highlighted).
      async screenshot(name) {
        await driver
          .executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)));")
          .catch(() => undefined);
        return screenshotWindow(name);
      },
      // Resolves once the program itself has ended, not only its driver: one program holds a
      // workspace at a time, so a next start on this HOME would otherwise be refused.
      async quit() {
        const program = descendants(driverProcess.pid).find((p) => p.name === "lumivane")?.pid;
        try {
          await driver.quit();
        } finally {
          driverProcess.kill("SIGTERM");
          await exited;
          if (program) await waitFor(() => !alive(program), { what: "the program to end", timeoutMs: 30000 });
        }
      },
    };
    if (waitForRoot) {
      // index.html carries a drawn sign-in screen (marked data-prerender) until the script's first render.
      await waitFor(() => driver.executeScript("return document.getElementById('root')?.childElementCount > 0 && !document.querySelector('#root > [data-prerender]')"),
        { what: "the page to render into #root" });
    }
    return app;
  } catch (error) {
    driverProcess.kill("SIGTERM");
    await exited;
    throw error;
  }
}

/** Calls a native command as the page does: {ok: true, value} or {ok: false, error}. */
export async function call(driver, cmd, args = {}) {
  return driver.executeAsyncScript(
    `const [cmd, args, done] = arguments;
     window.webkit.messageHandlers.lumivane.postMessage(JSON.stringify({ cmd, args })).then(
       (text) => done({ ok: true, value: JSON.parse(text) }),
       (error) => done({ ok: false, error: typeof error === "string" ? error : String(error?.message ?? error) }));`,
    cmd, args);
}

/** Starts the program directly (not through WebDriver); resolves the exit code on `exited`. */
export function launch({ home = makeHome(), args = [] } = {}) {
  const child = track(spawn(LUMIVANE_BIN, args, { env: appEnv(home), stdio: ["ignore", "ignore", "pipe"] }));
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal, stderr })));
  return { child, home, exited };
}

/** X11 ids of the visible windows titled exactly "Lumivane" (of one process, when given). */
export async function visibleWindows(pid) {
  // --all: xdotool otherwise lists a window that meets any one of the conditions.
  const byPid = pid ? ["--all", "--pid", String(pid)] : [];
  try {
    const { stdout } = await run("xdotool", ["search", "--onlyvisible", ...byPid, "--name", "^Lumivane$"]);
    return stdout.split("\n").filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

/**
 * Captures the visible "Lumivane" window as BUILD_DIR/e2e-artifacts/NAME.png with ImageMagick's
 * `import`; resolves the file, or null where `import` is not installed.
 */
export async function screenshotWindow(name) {
  const [window] = await visibleWindows();
  if (!window) throw new Error("no visible Lumivane window to capture");
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, `${name}.png`);
  try {
    await run("import", ["-window", window, file]);
  } catch (error) {
    if (error.code === "ENOENT") return null;
    throw error;
  }
  return file;
}

/**
 * Captures the visible window as screenshotWindow does, once it is drawn and still: two captures in
 * a row alike and showing more than a blank window. For a program not driven through WebDriver,
 * whose page cannot be asked.
 */
export async function screenshotDrawn(name) {
  let previous = null;
  const { file } = await waitFor(async () => {
    const captured = await screenshotWindow(name);
    if (captured === null) return { file: null }; // no ImageMagick here
    const bytes = fs.readFileSync(captured);
    const { stdout } = await run("identify", ["-format", "%k", captured]);
    const still = previous !== null && bytes.equals(previous) && Number(stdout) > 16;
    previous = bytes;
    return still && { file: captured };
  }, { what: `the window drawn and still for ${name}`, intervalMs: 200, timeoutMs: 20000 });
  return file;
}

/** Whether the process runs (a dead one not yet reaped by its parent does not). */
export function alive(pid) {
  try {
    return !/^[ZX]/.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /, ""));
  } catch {
    return false;
  }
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

/** Files under `dir` whose bytes hold `text`, as UTF-8 or as UTF-16 (WebKit keeps stored values so). */
export function filesHolding(dir, text) {
  const needles = [Buffer.from(text, "utf8"), Buffer.from(text, "utf16le")];
  const hits = [];
  const walk = (d) => {
    for (const entry of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, entry.name);
      if (entry.isDirectory()) walk(p);
      else if (entry.isFile()) {
        const bytes = fs.readFileSync(p);
        if (needles.some((n) => bytes.includes(n))) hits.push(p);
      }
    }
  };
  if (fs.existsSync(dir)) walk(dir);
  return hits;
}
