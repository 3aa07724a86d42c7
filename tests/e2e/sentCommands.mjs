// What the page sends to the shell, recorded in the page itself: a test counts the requests that an
// analyst's keys made.
import assert from "node:assert/strict";

/**
 * From now on, records the name of every command the page sends (in `window.__sent`). The shell's
 * handler object may be made anew at each lookup, so its prototype's `postMessage` is wrapped.
 */
export async function recordSent(driver) {
  const recording = await driver.executeScript(`
    const proto = Object.getPrototypeOf(window.webkit.messageHandlers.lumivane);
    const post = proto.postMessage;
    window.__sent = [];
    proto.postMessage = function (message) {
      window.__sent.push(JSON.parse(message).cmd);
      return post.call(this, message);
    };
    return window.webkit.messageHandlers.lumivane.postMessage === proto.postMessage;`);
  assert.ok(recording, "the page's commands are recorded");
}

/** The names recorded so far. */
export const sentOf = (driver) => driver.executeScript("return window.__sent.slice()");
