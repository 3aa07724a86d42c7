export * from "./records";
export * from "./nodeKinds";
export * from "./styles";
export * from "./layout";
export * from "./edgeStyle";
