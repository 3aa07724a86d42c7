import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, isDesktopShell, listen, listenBatch, saveDialog, setBridge } from "./bridge";

// The shell's script message handler as the page sees it: a promise per posted call.
function installShell(reply: (call: { cmd: string; args: Record<string, unknown> }) => Promise<unknown>) {
  const posted: { cmd: string; args: Record<string, unknown> }[] = [];
  window.webkit = {
    messageHandlers: {
      lumivane: {
        postMessage: (message: string) => {
          const call = JSON.parse(message);
          posted.push(call);
          return reply(call);
        },
      },
    },
  };
  return posted;
}

beforeEach(() => setBridge(null));
afterEach(() => {
  delete window.webkit;
  delete window.__lumivaneDispatchBatch;
});

describe("invoke", () => {
  it("resolves the JSON result and rejects with the plain failure text", async () => {
    const posted = installShell(async ({ cmd }) => {
      if (cmd === "secure_has_accounts") return "false";
      if (cmd === "hermes_health") return JSON.stringify({ ok: true, detail: "ü" });
      if (cmd === "rejects_error") throw new Error("Vault locked");
      throw "command nope not found";
    });
    expect(isDesktopShell()).toBe(true);
    await expect(invoke("secure_has_accounts")).resolves.toBe(false);
    await expect(invoke("hermes_health", { x: 1 })).resolves.toEqual({ ok: true, detail: "ü" });
    await expect(invoke("rejects_error")).rejects.toBe("Vault locked");
    await expect(invoke("nope")).rejects.toBe("command nope not found");
    expect(posted[1]).toEqual({ cmd: "hermes_health", args: { x: 1 } });
    expect(posted[0]).toEqual({ cmd: "secure_has_accounts", args: {} });
  });

  it("rejects with a string outside the desktop shell", async () => {
    expect(isDesktopShell()).toBe(false);
    await expect(invoke("secure_has_accounts")).rejects.toBe("Lumivane desktop shell unavailable");
  });
});

describe("listen", () => {
  it("subscribes natively, dispatches in order, and the returned function unsubscribes", async () => {
    const posted = installShell(async ({ cmd, args }) => (cmd === "plugin:event|listen" ? String(args.handler) : "null"));
    const seen: unknown[] = [];
    const unlisten = await listen("telegram-message", (payload) => seen.push(payload));
    const listenCall = posted.find((c) => c.cmd === "plugin:event|listen")!;
    expect(listenCall.args.event).toBe("telegram-message");

    window.__lumivaneDispatchBatch!(
      [["telegram-message", { id: 1 }], ["telegram-monitor-stopped", { sessionId: "s" }], ["telegram-message", { id: 2 }]],
      [],
    );
    expect(seen).toEqual([{ id: 1 }, { id: 2 }]);

    // What the shell sent before it let go is still taken: it counts it as the page's once sent.
    const released = unlisten();
    window.__lumivaneDispatchBatch!([["telegram-message", { id: 3 }]], []);
    expect(seen).toHaveLength(3);
    await released;
    expect(posted.at(-1)).toEqual({
      cmd: "plugin:event|unlisten",
      args: { event: "telegram-message", eventId: listenCall.args.handler },
    });
    window.__lumivaneDispatchBatch!([["telegram-message", { id: 4 }]], []);
    expect(seen).toHaveLength(3);
  });

  it("gives a listener on its way out only what no other listener of the name takes", async () => {
    let letGo: () => void = () => undefined;
    installShell((call) =>
      call.cmd === "plugin:event|unlisten" ? new Promise((resolve) => (letGo = () => resolve("null"))) : Promise.resolve("null"),
    );
    const old: unknown[] = [];
    const next: unknown[] = [];
    const release = (await listenBatch("telegram-message", (payloads) => old.push(...payloads)))();
    window.__lumivaneDispatchBatch!([["telegram-message", { id: 1 }]], []);
    await listenBatch("telegram-message", (payloads) => next.push(...payloads));
    window.__lumivaneDispatchBatch!([["telegram-message", { id: 2 }]], []);
    letGo();
    await release;
    expect([old, next]).toEqual([[{ id: 1 }], [{ id: 2 }]]);
  });

  it("keeps delivering to other handlers when one throws", async () => {
    installShell(async () => "1");
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const seen: unknown[] = [];
    await listen("telegram-message", () => {
      throw new Error("broken view");
    });
    await listen("telegram-message", (p) => seen.push(p));
    window.__lumivaneDispatchBatch!([["telegram-message", { id: 1 }]], []);
    expect(seen).toEqual([{ id: 1 }]);
    expect(error).toHaveBeenCalled();
    error.mockRestore();
  });
});

describe("listenBatch", () => {
  it("takes each run of its events in one call with the drops, keeping order across names", async () => {
    installShell(async () => "1");
    const calls: unknown[] = [];
    await listenBatch("telegram-message", (payloads, dropped, batch) => calls.push(["batch", payloads, dropped, batch]));
    await listen("telegram-monitor-stopped", (payload) => calls.push(["stopped", payload]));
    await listen("telegram-message", (payload) => calls.push(["one", payload]));

    window.__lumivaneDispatchBatch!(
      [
        ["telegram-message", { id: 1 }],
        ["telegram-message", { id: 2 }],
        ["telegram-monitor-stopped", { sessionId: "a" }],
        ["telegram-message", { id: 3 }],
        "not an entry",
      ],
      [{ event: "telegram-message", sessionId: "a", count: 7 }, { event: "telegram-message", sessionId: null, count: 2 }, { count: 1 }],
      5,
    );
    expect(calls).toEqual([
      ["batch", [{ id: 1 }, { id: 2 }], [{ sessionId: "a", count: 7 }, { sessionId: null, count: 2 }], 5],
      ["one", { id: 1 }],
      ["one", { id: 2 }],
      ["stopped", { sessionId: "a" }],
      ["batch", [{ id: 3 }], [], 5],
      ["one", { id: 3 }],
    ]);

    // A batch without a usable number is taken in all the same.
    for (const batch of [undefined, "6", 0, 1.5]) {
      calls.length = 0;
      window.__lumivaneDispatchBatch!([], [{ event: "telegram-message", sessionId: "b", count: 3 }], batch);
      expect(calls).toEqual([["batch", [], [{ sessionId: "b", count: 3 }], null]]);
    }
  });
});

describe("the save dialog", () => {
  it("sends its options to the shell's plugin and answers the chosen path", async () => {
    const posted = installShell(async ({ cmd }) => (cmd === "plugin:dialog|save" ? '"/home/ana/b.pdf"' : "null"));
    await expect(
      saveDialog({ defaultPath: "Lumivane-Brief-1.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] }),
    ).resolves.toBe("/home/ana/b.pdf");
    expect(posted).toEqual([
      { cmd: "plugin:dialog|save", args: { defaultPath: "Lumivane-Brief-1.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] } },
    ]);
  });
});
