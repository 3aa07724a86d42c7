export * from "./records";
export * from "./styles";
export * from "./layout";
export * from "./edgeStyle";
