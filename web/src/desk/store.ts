// The assembled store: the core with every feature's slice installed. Everything drawn after
// sign-in loads this module first (through the workspace), so no view calls a slice before it is in.
import { agentActions } from "../agent/actions";
import { briefActions } from "../brief/actions";
import { integrationActions } from "../settings/actions";
import { installSlices, useAppStore } from "../store";
import { telegramActions } from "../telegram/actions";
import { runTelegramScan } from "../telegram/scan";
import { deskActions } from "./commands";

const { setState: set, getState: get } = useAppStore;

installSlices({
  // A scan without a target reads the case's monitored chats.
  ...agentActions(set, get, () => runTelegramScan(get, set)),
  ...telegramActions(set, get),
  ...integrationActions(set, get),
  ...briefActions(set, get),
  ...deskActions(set, get),
});

export { useAppStore };
