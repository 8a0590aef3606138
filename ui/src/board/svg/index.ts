// SVG sanitising and the stored-SVG policy the board store applies to image fields.
import { boardStoreHooks } from "../boardStore";
import { dataSrcPolicy } from "./dataSrcPolicy";

export * from "./sanitize";
export * from "./dataSrcPolicy";

// The board store sanitises stored SVG addresses from here on.
export function installDataSrcPolicy(): void {
  boardStoreHooks.sourcePolicy = dataSrcPolicy;
}
