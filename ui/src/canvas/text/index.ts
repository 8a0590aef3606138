export * from "./fonts";
export * from "./fontEpoch";
export * from "./graphemes";
export * from "./layoutCache";
export * from "./noteText";
export * from "./wrap";
export * from "./todoLayout";
export * from "./caret";
