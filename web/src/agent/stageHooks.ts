// The scripted stages a scan or a correlation shows while it waits for the agent. The scripts
// themselves live with the presences; the operations reach them through this small seam so that
// they can run (and be tested) without them.
import type { AgentPresence } from "../session";

/** Merges one stage into the case and makes it active; a bare id only makes that stage active again. */
export type StagePublish = (stage: AgentPresence | string) => void;

export interface StageScripts {
  runScanStages(publish: StagePublish, target: string): Promise<void>;
  runCorrelateStages(publish: StagePublish, nodeLabel: string, nodeId: string): Promise<void>;
}

const noStages: StageScripts = {
  runScanStages: async () => undefined,
  runCorrelateStages: async () => undefined,
};

let scripts: StageScripts = noStages;

/** Installs the stage scripts (the presences module does this when it loads); null restores none. */
export function registerStageScripts(next: StageScripts | null): void {
  scripts = next ?? noStages;
}

export function stageScripts(): StageScripts {
  return scripts;
}
