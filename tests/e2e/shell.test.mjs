// The desktop shell end to end: window, embedded page, page bridge, storage, navigation, hand-over.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { call, launch, makeHome, run, sleep, startApp, visibleWindows, waitFor } from "./harness.mjs";

const T = { timeout: 90000 };

test("the window opens centred at 1440 x 900 and refuses to shrink below 1100 x 700", T, async () => {
  const app = await startApp();
  try {
    const rect = await app.driver.manage().window().getRect();
    assert.deepEqual(rect, { x: (1920 - 1440) / 2, y: (1080 - 900) / 2, width: 1440, height: 900 });
    assert.equal(await app.driver.getTitle(), "DROVANT Lumivane");
    // On X11 the window manager enforces the size the window declares as its minimum.
    const [window] = await visibleWindows();
    const { stdout } = await run("xprop", ["-id", window, "WM_NORMAL_HINTS", "WM_NAME"]);
    assert.match(stdout, /program specified minimum size: 1100 by 700/);
    assert.match(stdout, /WM_NAME\(\w+\) = "Lumivane"/);
    await app.screenshot("shell-window");
  } finally {
    await app.quit();
  }
});

test("the page and its files come from the embedded build", T, async () => {
  const app = await startApp();
  try {
    const page = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const probe = async (path) => {
        const r = await fetch(path);
        return { status: r.status, type: r.headers.get("content-type"), size: (await r.arrayBuffer()).byteLength };
      };
      (async () => ({
        url: location.href,
        // The entry module is imported by a line in the document once the window has painted.
        module: (() => {
          const boot = [...document.querySelectorAll('script[type="module"]')].map((s) => s.textContent).join("\\n");
          const found = /import\\("([^"]+)"\\)/.exec(boot);
          return found ? new URL(found[1], location.href).href : "";
        })(),
        rendered: document.getElementById("root").childElementCount,
        index: await probe("/index.html"),
        root: await probe("/"),
        logo: await probe("/brands/lumivane.svg"),
        png: await probe("/brands/telegram.png"),
        missing: await probe("/brands/missing.svg"),
        outside: await probe("/../../etc/passwd"),
      }))().then(done, (e) => done(String(e)));`);
    assert.equal(page.url, "lumivane://localhost/index.html");
    assert.match(page.module, /^lumivane:\/\/localhost\/assets\/index-[\w-]+\.js$/);
    assert.ok(page.rendered > 0, "the module script rendered the root");
    assert.deepEqual([page.index.status, page.index.type], [200, "text/html; charset=utf-8"]);
    assert.equal(page.root.size, page.index.size);
    assert.deepEqual([page.logo.status, page.logo.type], [200, "image/svg+xml"]);
    assert.deepEqual([page.png.status, page.png.type], [200, "image/png"]);
    for (const r of [page.missing, page.outside]) assert.equal(r.status, 404);
  } finally {
    await app.quit();
  }
});

test("the sign-in screen drawn into the document looks the same with only its inlined rules", T, async () => {
  // The document carries the rules of its drawn sign-in screen so the window can paint it before
  // the stylesheet arrives. Drawn twice in frames, once with those rules alone and once with the
  // stylesheet, every element must resolve the same style in each theme the head line sets and in
  // both languages (font metrics aside: the stylesheet also brings the page's own faces).
  const app = await startApp();
  try {
    const differences = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const PROPS = ["display", "position", "color", "background-color", "border-top-color", "border-top-width",
        "border-left-width", "border-bottom-width", "padding-top", "padding-left", "margin-bottom", "font-family", "font-size",
        "font-weight", "text-transform", "letter-spacing", "max-width", "justify-content", "align-items", "gap", "opacity", "content"];
      (async () => {
        const source = new DOMParser().parseFromString(await (await fetch("/index.html")).text(), "text/html");
        const inlined = [...source.querySelectorAll("head style")].map((s) => s.outerHTML).join("");
        const sheets = [...source.querySelectorAll('link[rel="stylesheet"]')];
        if (!inlined || sheets.length === 0) return ["the document lacks its inlined rules or its stylesheet"];
        const full = sheets.map((l) => '<link rel="stylesheet" href="' + new URL(l.getAttribute("href"), location.href).href + '">').join("");
        const root = source.getElementById("root").outerHTML;
        const draw = (styles, classes, lang) => new Promise((resolve) => {
          const frame = document.createElement("iframe");
          frame.style.cssText = "position:fixed;left:0;top:0;width:1440px;height:900px;visibility:hidden";
          frame.onload = () => resolve(frame);
          frame.srcdoc = '<!doctype html><html class="' + classes + '" lang="' + lang + '"><head>' + styles + "</head><body>" + root + "</body></html>";
          document.body.append(frame);
        });
        const styleOf = (frame) => [...frame.contentDocument.querySelectorAll("#root *")].flatMap((el) =>
          [null, "::before", "::after"].map((pseudo) => {
            const cs = frame.contentWindow.getComputedStyle(el, pseudo);
            return el.tagName + (el.className?.baseVal ?? el.className ?? "") + (pseudo ?? "") + " " + PROPS.map((p) => p + ":" + cs.getPropertyValue(p)).join(";");
          }));
        const out = [];
        for (const classes of ["theme-drovant", "theme-monaco theme-dark", "theme-angola theme-dark"]) {
          for (const lang of ["en", "pt"]) {
            const [a, b] = [await draw(inlined, classes, lang), await draw(full, classes, lang)];
            const [x, y] = [styleOf(a), styleOf(b)];
            x.forEach((line, i) => { if (line !== y[i]) out.push(classes + " " + lang + ": " + line + " | " + y[i]); });
            a.remove();
            b.remove();
          }
        }
        return out;
      })().then(done, (e) => done([String(e)]));`);
    assert.deepEqual(differences.slice(0, 5), []);
  } finally {
    await app.quit();
  }
});

test("commands from the page: the shell's failures and its event subscriptions", T, async () => {
  const app = await startApp();
  const { driver } = app;
  try {
    const failures = [
      ["secure_has_accountz", {}, "command secure_has_accountz not found"],
      ["Secure_has_accounts", {}, "command Secure_has_accounts not found"],
      ["plugin:nothing|here", {}, "command plugin:nothing|here not found"],
      ["write_export_file", { path: 5, contents: [] }, /^invalid args `path` for command `write_export_file`: /],
      ["write_export_file", { path: "/tmp/x", contents: [256] }, /^invalid args `contents` for command `write_export_file`: /],
      ["plugin:opener|open_url", {}, /^invalid args `url` for command `open_url`: /],
      ["plugin:opener|open_url", { url: "file:///etc/passwd" }, "Not allowed to open url file:///etc/passwd"],
      ["plugin:event|listen", { event: "telegram-message" }, /^invalid args `handler` for command `listen`: /],
    ];
    for (const [cmd, args, expected] of failures) {
      const r = await call(driver, cmd, args);
      assert.equal(r.ok, false, cmd);
      if (expected instanceof RegExp) assert.match(r.error, expected, cmd);
      else assert.equal(r.error, expected, cmd);
    }
    // Answers made after the call returned: asynchronous commands, many calls in flight at once.
    const answers = await driver.executeAsyncScript(`
      const done = arguments[0];
      const post = (cmd, args) => window.webkit.messageHandlers.lumivane
        .postMessage(JSON.stringify({ cmd, args })).then(JSON.parse, (e) => "rejected: " + e.message);
      Promise.all(Array.from({ length: 12 }, (_, i) => i % 3 === 0
        ? post("telegram_status", { apiId: "", apiHash: "" })
        : i % 3 === 1 ? post("secure_is_unlocked", {}) : post("no_such_" + i, {}))).then(done);`);
    answers.forEach((answer, i) => assert.deepEqual(answer, [
      { authorized: false, username: null, firstName: null, phone: null },
      false,
      `rejected: command no_such_${i} not found`,
    ][i % 3], `call ${i}`));
    assert.deepEqual(await call(driver, "plugin:event|listen", { event: "telegram-message", handler: 7 }), { ok: true, value: 7 });
    assert.deepEqual(await call(driver, "plugin:event|unlisten", { event: "telegram-message", eventId: 7 }), { ok: true, value: null });

  } finally {
    await app.quit();
  }
});

test("the secure store through the page: a fresh home, then register", T, async () => {
  const app = await startApp();
  const { driver } = app;
  try {
    assert.deepEqual(await call(driver, "secure_has_accounts"), { ok: true, value: false });
    assert.deepEqual(await call(driver, "secure_is_unlocked"), { ok: true, value: false });
    const registered = await call(driver, "secure_auth_register",
      { name: "Ana Analyst", email: "ana@example.org", passcode: "correct horse 42", role: "analyst" });
    assert.equal(registered.ok, true, registered.error);
    assert.equal(registered.value.user.email, "ana@example.org");
    assert.equal(typeof registered.value.token, "string");
    assert.deepEqual(await call(driver, "secure_is_unlocked"), { ok: true, value: true });
    assert.deepEqual(await call(driver, "secure_has_accounts"), { ok: true, value: true });
  } finally {
    await app.quit();
  }
});

test("the save dialog answers the chosen path, or null when cancelled, and starts in the documents folder", T, async () => {
  const home = makeHome();
  fs.mkdirSync(path.join(home, ".config"), { recursive: true });
  fs.writeFileSync(path.join(home, ".config", "user-dirs.dirs"), 'XDG_DOCUMENTS_DIR="$HOME/Papers"\n');
  fs.mkdirSync(path.join(home, "Papers"));
  const app = await startApp({ home });
  try {
    const openDialog = async () => {
      await app.driver.executeScript(`
        window.__saved = "pending";
        window.webkit.messageHandlers.lumivane.postMessage(JSON.stringify({ cmd: "plugin:dialog|save",
          args: { defaultPath: "Lumivane-Brief-c1.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] } }))
          .then((v) => (window.__saved = JSON.parse(v)), (e) => (window.__saved = "rejected: " + e.message));`);
      const { stdout } = await run("xdotool", ["search", "--sync", "--onlyvisible", "--name", "^Save File$"]);
      const dialog = stdout.trim().split("\n")[0];
      await run("xdotool", ["windowfocus", "--sync", dialog]);
    };
    const saved = () => waitFor(async () => {
      const v = await app.driver.executeScript("return window.__saved");
      return v !== "pending" && { v };
    }, { what: "the dialog's answer" });

    await openDialog();
    await run("xdotool", ["key", "--clearmodifiers", "ctrl+a"]);
    await run("xdotool", ["type", "--delay", "5", path.join(app.home, "brief.pdf")]);
    await run("xdotool", ["key", "Return"]);
    assert.deepEqual(await saved(), { v: path.join(app.home, "brief.pdf") });

    await openDialog();
    await run("xdotool", ["key", "Escape"]);
    assert.deepEqual(await saved(), { v: null });

    // Only a name typed: the file goes to the analyst's documents folder, not the program's own.
    await openDialog();
    await run("xdotool", ["key", "--clearmodifiers", "ctrl+a"]);
    await run("xdotool", ["type", "--delay", "5", "bare.pdf"]);
    await run("xdotool", ["key", "Return"]);
    assert.deepEqual(await saved(), { v: path.join(home, "Papers", "bare.pdf") });
  } finally {
    await app.quit();
  }
});

test("local storage survives a restart", T, async () => {
  const first = await startApp();
  try {
    await first.driver.executeScript("localStorage.setItem('lumivane-e2e', 'kept across runs')");
  } finally {
    await first.quit();
  }
  const second = await startApp({ home: first.home });
  try {
    assert.equal(await second.driver.executeScript("return localStorage.getItem('lumivane-e2e')"), "kept across runs");
    for (const dir of [".local/share/org.lumivane.desk-automation", ".cache/org.lumivane.desk-automation"]) {
      assert.equal(fs.statSync(path.join(first.home, dir)).mode & 0o777, 0o700, dir);
    }
  } finally {
    await second.quit();
  }
});

test("a main-frame navigation to another origin is refused", T, async () => {
  const app = await startApp();
  try {
    for (const target of ["http://127.0.0.1:9/elsewhere", "lumivane://localhost.other/index.html", "file:///etc/hostname",
                          "data:text/html,<h1>elsewhere</h1>", "about:blank"]) {
      await app.driver.executeScript("location.href = arguments[0]", target);
      await sleep(500); // a navigation let through would have replaced the page by now
      assert.equal(await app.driver.getCurrentUrl(), "lumivane://localhost/index.html", target);
    }
    assert.ok(await app.driver.executeScript("return document.getElementById('root').childElementCount > 0"));
  } finally {
    await app.quit();
  }
});

test("no frame of another origin loads inside the page", T, async () => {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    res.end("<script>window.webkit.messageHandlers.lumivane.postMessage('{}')</script>");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const app = await startApp();
  try {
    await app.driver.executeScript(`
      const frame = document.createElement("iframe");
      frame.src = "http://127.0.0.1:" + arguments[0] + "/framed";
      document.body.append(frame);`, server.address().port);
    await sleep(1000); // a frame let through would have asked the server by now
    assert.deepEqual(requests, []);
  } finally {
    await app.quit();
    server.close();
  }
});

test("a download lands in the download folder under a safe, unused name", T, async () => {
  const app = await startApp();
  try {
    const downloads = path.join(app.home, "Downloads");
    fs.mkdirSync(downloads);
    fs.writeFileSync(path.join(downloads, "case.json"), "older export");
    const finished = () => fs.readdirSync(downloads).filter((n) => !n.endsWith(".wkdownload")).sort();
    for (const [i, name] of ["../case.json", "lumivane-Caso \u00e1rvore.json"].entries()) {
      await app.driver.executeScript(`
        const link = document.createElement("a");
        link.href = URL.createObjectURL(new Blob(['{"sessions":{}}'], { type: "application/json" }));
        link.download = arguments[0];
        document.body.append(link);
        link.click();
        link.remove();`, name);
      await waitFor(() => finished().length === i + 2, { what: `download of ${name}` });
    }
    const files = finished();
    assert.deepEqual(files, ["case (2).json", "case.json", "lumivane-Caso \u00e1rvore.json"]);
    assert.equal(fs.readFileSync(path.join(downloads, "case.json"), "utf8"), "older export");
    assert.equal(fs.readFileSync(path.join(downloads, "case (2).json"), "utf8"), '{"sessions":{}}');
  } finally {
    await app.quit();
  }
});

test("a second launch hands over to the running window and exits 0", T, async () => {
  const first = launch();
  try {
    const [window] = await waitFor(async () => {
      const ids = await visibleWindows(first.child.pid);
      return ids.length === 1 && ids;
    }, { what: "the first window" });
    // Hide it, so that coming forward is visible from outside.
    await run("xdotool", ["windowunmap", "--sync", window]);
    assert.deepEqual(await visibleWindows(first.child.pid), []);

    const second = launch({ home: first.home, args: ["--ignored", "argument"] });
    const outcome = await second.exited;
    assert.deepEqual([outcome.code, outcome.signal], [0, null], outcome.stderr);
    assert.deepEqual(await waitFor(async () => {
      const ids = await visibleWindows();
      return ids.length > 0 && ids;
    }, { what: "the window to come back" }), [window]);
    assert.equal(first.child.exitCode, null, "the first instance still runs");
  } finally {
    first.child.kill("SIGTERM");
    await first.exited;
  }
});
