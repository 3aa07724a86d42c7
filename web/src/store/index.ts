export { useAppStore, initialState, installSlices } from "./appStore";
export { getActiveSession } from "./helpers";
export * from "./types";
export * from "./commands";
export * from "./caseLog";
export { caseExportFileName } from "./caseExport";
