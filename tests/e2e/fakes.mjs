// The stand-ins the suite and the benchmarks run the program against: the agent gateway
// (tests/fakes/fake_gateway.py) and the Telegram bridge (tests/fakes/telegram-project), each driven
// by files in a directory of the test's own.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { waitFor } from "./harness.mjs";

const FAKES = fileURLToPath(new URL("../fakes/", import.meta.url));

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
 * Fills `dir` for the stand-in bridge: an account that is signed in from the start (`signedIn`)
 * or once a code is entered, `chats` with their `history`, and `live` messages the monitor streams
 * `pauseMs` apart. Start the program with FAKE_BRIDGE_DIR set to `dir`.
 */
export function fakeBridge(dir, { chats = [], history = [], live = [], pauseMs = 300, username = "ana_tg", signedIn = false } = {}) {
  fs.mkdirSync(dir, { recursive: true });
  const write = (name, text) => fs.writeFileSync(path.join(dir, name), text);
  write("status.stdout", bridgeOk({ authorized: false, me: null }));
  if (signedIn) write("signed-in", "");
  write("status.signed-in.stdout", bridgeOk({ authorized: true, me: { username, firstName: "Ana", phone: null } }));
  write("send-code.stdout", bridgeOk({ phoneCodeHash: "hash-journey" }));
  write("sign-in.stdout", bridgeOk({ authorized: true }));
  for (const state of ["", ".signed-in"]) {
    write(`list-dialogs${state}.stdout`, bridgeOk({ dialogs: chats }));
    write(`history${state}.stdout`, bridgeOk({ messages: history }));
  }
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
