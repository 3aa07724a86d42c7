// Integration configuration as held by the store. Status and health stay offline until the
// native side reports otherwise.
import type { IntegrationConfigPayload } from "../native/commands";
import { loadIntegrationConfig } from "../agent/client";
import type { StoreGet, StoreSet } from "../store/helpers";

/** The integration settings' slice of the store. */
export interface IntegrationActions {
  setIntegrationConfig(partial: Partial<IntegrationConfigPayload>): void;
  saveIntegrationConfig(): Promise<void>;
  hydrateIntegrationConfig(): Promise<void>;
  refreshIntegrationStatus(): Promise<void>;
  refreshAgentHealth(): Promise<void>;
}

/** Built-in defaults; the two addresses come from the build configuration. */
export function initialIntegrationConfig(): IntegrationConfigPayload {
  const env = import.meta.env as Record<string, string | undefined>;
  return {
    hermesGatewayUrl: env.VITE_LUMIVANE_HOSTED_GATEWAY_URL ?? "",
    hermesApiKey: "",
    nvidiaApiKey: "",
    nvidiaNimEndpoint: env.VITE_LUMIVANE_NIM_ENDPOINT ?? "",
    openaiApiKey: "",
    telegramApiId: "",
    telegramApiHash: "",
  };
}

export function integrationActions(set: StoreSet, get: StoreGet): IntegrationActions {
  return {
    setIntegrationConfig: (partial) => set({ integrationConfig: { ...get().integrationConfig, ...partial } }),
    saveIntegrationConfig: async () => undefined,
    // Takes the stored configuration's texts over the defaults; nothing stored changes nothing.
    hydrateIntegrationConfig: async () => {
      try {
        const stored = await loadIntegrationConfig();
        if (!stored || typeof stored !== "object") return;
        const patch: Partial<IntegrationConfigPayload> = {};
        for (const key of Object.keys(get().integrationConfig) as (keyof IntegrationConfigPayload)[]) {
          if (typeof stored[key] === "string") patch[key] = stored[key];
        }
        set({ integrationConfig: { ...get().integrationConfig, ...patch } });
      } catch {
        // A configuration that cannot be read leaves the defaults.
      }
    },
    refreshIntegrationStatus: async () => undefined,
    refreshAgentHealth: async () => set({ hermesOnline: false }),
  };
}
