// SVG sanitising and the stored-SVG policy the board store applies to image fields.
export * from "./sanitize";
export * from "./dataSrcPolicy";
