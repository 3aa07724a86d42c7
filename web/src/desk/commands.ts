// The desk's command routing: the palette's typed commands and the canvas's tools, each sent to
// the feature that carries it out.
import { getDictionary, type TextKey } from "../i18n";
import type { ToolId } from "../session";
import { getActiveSession, logCommand, matchDeskCommand, matchWatchKeyword, type AppState, type CommandResult } from "../store";
import { fail, ok, say, type StoreGet, type StoreSet } from "../store/helpers";

interface DeskActions {
  executeCommand(text: string): Promise<CommandResult>;
  handleToolAction(tool: ToolId): Promise<CommandResult>;
}

// The store's type carries this slice; the desk installs it.
declare module "../store/types" {
  interface AppActions extends DeskActions {}
}

export function deskActions(set: StoreSet, get: StoreGet): DeskActions {
  async function briefCommand(key: TextKey): Promise<CommandResult> {
    const startedOn = get().activeSessionId!;
    if (getActiveSession(get())?.scanLoaded === false) await get().runScan();
    get().openBriefFor(startedOn);
    return ok(say(get, key));
  }

  const themeCommand = (theme: AppState["theme"], key: TextKey): CommandResult => {
    get().setTheme(theme);
    return ok(say(get, key));
  };

  return {
    executeCommand: async (text) => {
      if (!getActiveSession(get())) return fail(say(get, "sessions.createFirst"));
      const lower = text.trim().toLowerCase();
      if (lower === "") return fail(say(get, "commands.empty"));
      switch (matchDeskCommand(lower)) {
        case "settings":
          get().openSettings();
          return ok(getDictionary(get().language).commandPalette.commands.openSettings);
        case "telegram":
          set({ activeTab: "telegram" });
          return ok(say(get, "telegram.tabOpened"));
        case "scan":
          return get().runScan();
        case "correlate":
          return get().runCorrelate();
        case "watch":
          return get().runWatch(matchWatchKeyword(lower) ?? "");
        case "brief":
          return briefCommand("commands.briefOpened");
        case "export":
          return briefCommand("commands.exportOpened");
        case "themeDrovant":
          return themeCommand("drovant", "commands.themeDrovant");
        case "themeMykonos":
          return themeCommand("mykonos", "commands.themeMykonos");
        case "themeMonaco":
          return themeCommand("monaco", "commands.themeMonaco");
        case "themeAngola":
          return themeCommand("angola", "commands.themeAngola");
        case null: {
          const message = say(get, "commands.unknown", { input: text });
          get().updateActiveSession((s) => logCommand(s, message));
          return fail(message);
        }
      }
    },
    handleToolAction: async (tool) => {
      if (!getActiveSession(get())) return fail(say(get, "sessions.createFirst"));
      get().updateActiveSession((s) => ({ ...s, activeTool: tool }));
      switch (tool) {
        case "scan":
          return get().runScan();
        case "correlate":
          return get().runCorrelate();
        case "brief":
          get().openBrief();
          return ok(say(get, "commands.briefOpen"));
        case "export":
          get().openBrief();
          return ok(say(get, "commands.exportReady"));
        case "watch": {
          const message = say(get, "commands.watchHint");
          get().updateActiveSession((s) => logCommand(s, message));
          return ok(message);
        }
        default:
          return ok(say(get, "commands.selectTool"));
      }
    },
  };
}
