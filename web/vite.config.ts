import { defineConfig } from "vitest/config";
import { createServer, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import Beasties from "beasties";
import type { Plugin as PostcssPlugin } from "postcss";

// WebKitGTK reads woff2, so the woff copies the font packages list beside each face are left out
// of every @font-face source list (and thus out of the bundle).
const woff2Only: PostcssPlugin = {
  postcssPlugin: "lumivane-woff2-only",
  // Once, not a visitor: it must run before the bundler's own pass over url(…) emits the files.
  Once(root) {
    root.walkAtRules("font-face", (rule) => {
      rule.walkDecls("src", (decl) => {
        const sources = decl.value.split(/,(?![^(]*\))/).map((part) => part.trim());
        const kept = sources.filter((part) => !/format\(\s*['"]?woff['"]?\s*\)/.test(part));
        if (kept.length > 0 && kept.length < sources.length) decl.value = kept.join(", ");
      });
    });
  },
};

// The sign-in screen is drawn into index.html at build time (in both languages; a line in the
// head picks the stored one and the theme) so the window shows it before the script has run.
function prerenderSignIn(): Plugin {
  return {
    name: "lumivane-prerender-sign-in",
    apply: "build",
    async transformIndexHtml(html) {
      const server = await createServer({
        configFile: false,
        root: fileURLToPath(new URL(".", import.meta.url)),
        logLevel: "error",
        appType: "custom",
        server: { middlewareMode: true, hmr: false, ws: false },
        plugins: [react()],
      });
      try {
        const { renderSignInMarkup } = (await server.ssrLoadModule("/src/auth/prerender.tsx")) as { renderSignInMarkup(): string };
        const marker = '<div id="root"><!--sign-in--></div>';
        if (!html.includes(marker)) throw new Error("index.html lacks the sign-in marker");
        return html.replace(marker, `<div id="root">${renderSignInMarkup()}</div>`);
      } finally {
        await server.close();
      }
    },
  };
}

// The entry module is fetched and run only after the window's first paint: evaluating it would
// otherwise hold back the drawing of the sign-in screen already in the document.
// A window that is not drawn (hidden, minimised) gets no animation frame; the timer starts it anyway.
function runEntryAfterFirstPaint(): Plugin {
  return {
    name: "lumivane-entry-after-first-paint",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html) {
        const entry = /<script type="module" crossorigin src="([^"]+)"><\/script>/g;
        const found = [...html.matchAll(entry)];
        if (found.length !== 1) throw new Error(`index.html has ${found.length} entry scripts, expected one`);
        const src = found[0][1];
        const boot =
          `let started = false; const start = () => { if (!started) { started = true; import(${JSON.stringify(src)}); } };` +
          ` requestAnimationFrame(() => setTimeout(start, 0)); setTimeout(start, 250);`;
        return html.replace(found[0][0], `<script type="module">${boot}</script>`);
      },
    },
  };
}

// The rules the drawn sign-in screen uses (in every theme and both languages) go into index.html
// itself, and the full stylesheet no longer holds back the first paint: the window draws the
// document as soon as it has it, without waiting for a request to the program.
function inlineSignInStyles(): Plugin {
  let outDir = "";
  return {
    name: "lumivane-inline-sign-in-styles",
    apply: "build",
    configResolved(config) {
      outDir = config.build.outDir;
    },
    async closeBundle() {
      const file = join(outDir, "index.html");
      const beasties = new Beasties({
        path: outDir,
        publicPath: "./",
        preload: "media",
        noscriptFallback: false,
        fonts: true,
        inlineFonts: false,
        keyframes: "none",
        pruneSource: false,
        reduceInlineStyles: false,
        logLevel: "warn",
        // Set on the document by its head line, after the build has looked at it.
        allowRules: [/\.theme-/, /data-prerender/],
      });
      writeFileSync(file, await beasties.process(readFileSync(file, "utf8")));
    },
  };
}

// The page's content security policy, put first in the built index.html: its own scripts (and the
// inline ones of that file, by their hashes), styles, fonts and images only, no remote connection.
// Styles may be inline: the sign-in screen's rules are inlined and the views set style attributes.
// The PDF renderer compiles its layout engine from WebAssembly and makes blob: documents and
// workers; images and fonts may be data: or blob: addresses the page made itself.
export function contentSecurityPolicy(scriptHashes: string[], handlerHashes: string[]): string {
  const hashes = [...scriptHashes, ...handlerHashes].map((h) => `'sha256-${h}'`);
  const scripts = ["'self'", "'wasm-unsafe-eval'", ...(handlerHashes.length > 0 ? ["'unsafe-hashes'"] : []), ...hashes];
  return [
    "default-src 'self'",
    `script-src ${scripts.join(" ")}`,
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data: blob:",
    "font-src 'self' data:",
    "connect-src 'self' data: blob:",
    "worker-src 'self' blob:",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join("; ");
}

const sha256 = (text: string) => createHash("sha256").update(text, "utf8").digest("base64");

/** The policy for a finished document, with the hashes of its inline scripts and event handlers. */
export function withContentSecurityPolicy(html: string): string {
  if (/http-equiv="Content-Security-Policy"/i.test(html)) throw new Error("index.html already has a security policy");
  const scripts = [...html.matchAll(/<script(?![^>]*\ssrc=)[^>]*>([\s\S]*?)<\/script>/gi)].map((m) => sha256(m[1]));
  const handlers = [...html.matchAll(/\son[a-z]+="([^"]*)"/gi)].map((m) => sha256(m[1].replace(/&#39;|&apos;/g, "'").replace(/&quot;/g, '"').replace(/&amp;/g, "&")));
  const policy = contentSecurityPolicy([...new Set(scripts)], [...new Set(handlers)]);
  const meta = `<meta http-equiv="Content-Security-Policy" content="${policy}">`;
  const charset = /<meta charset="UTF-8"\s*\/?>/i;
  if (!charset.test(html)) throw new Error("index.html lacks its charset line");
  return html.replace(charset, (line) => `${line}\n    ${meta}`);
}

// Runs after the sign-in styles are inlined, on the document as it ships.
function applyContentSecurityPolicy(): Plugin {
  let outDir = "";
  return {
    name: "lumivane-content-security-policy",
    apply: "build",
    configResolved(config) {
      outDir = config.build.outDir;
    },
    closeBundle: {
      sequential: true,
      handler() {
        const file = join(outDir, "index.html");
        writeFileSync(file, withContentSecurityPolicy(readFileSync(file, "utf8")));
      },
    },
  };
}

// The page is embedded into the program and served from its own scheme, so every
// asset path stays relative and nothing is fetched from outside.
export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  base: "./",
  plugins: [react(), tailwindcss(), prerenderSignIn(), runEntryAfterFirstPaint(), inlineSignInStyles(), applyContentSecurityPolicy()],
  css: { postcss: { plugins: [woff2Only] } },
  build: {
    outDir: fileURLToPath(new URL("../dist", import.meta.url)),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    // View tests drive whole dialogs; on a busy machine they outgrow the 5 s default.
    testTimeout: 20000,
  },
});
