// Reads a PureRef board of either generation into the neutral board data.
import { UnsupportedPureRefVersionError } from "./errors";
import { parsePureRef1 } from "./pur1";
import type { PureRefBoardData } from "./types";
import { isFormat1, isFormat2, probeVersion } from "./version";

export async function readPureRefBoard(bytes: Uint8Array): Promise<PureRefBoardData> {
  const { version, offset } = probeVersion(bytes);
  if (isFormat1(version)) return parsePureRef1(bytes, version, offset);
  if (isFormat2(version)) {
    // The SQLite engine and its reader are loaded only for such a file.
    const { parsePureRef2 } = await import("./pur2");
    return parsePureRef2(bytes, version, offset);
  }
  throw new UnsupportedPureRefVersionError(version);
}
