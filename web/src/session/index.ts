export * from "./model";
export * from "./text";
export * from "./storage";
export * from "./settings";
export * from "./vault";
export * from "./persistence";
export * from "./stream";
