// Helpers for the view tests: what jsdom lacks for the palette widget, and a bridge that
// answers the vault commands the store's save chain reaches.
import { setBridge } from "../native/bridge";
import { FakeBridge } from "../native/fake";

export function installDomShims(): void {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  Element.prototype.scrollIntoView ??= function scrollIntoView() {};
}

export function installVaultBridge(): FakeBridge {
  const bridge = new FakeBridge()
    .on("secure_vault_load", () => null)
    .on("secure_vault_save", () => null)
    .on("secure_migrate_legacy", () => null);
  setBridge(bridge);
  return bridge;
}
