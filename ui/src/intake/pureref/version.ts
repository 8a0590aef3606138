// The version text at the start of every PureRef file. Anything that cannot be such a text (a
// renamed PNG's first bytes read as an odd or huge length) means the file is not a board at all.
import { BinaryReader, decodeUtf16be } from "./binary";
import { NOT_A_BOARD, PureRefParseError } from "./errors";

export interface VersionProbe {
  version: string;
  // Where the header after the version text starts.
  offset: number;
}

export function probeVersion(bytes: Uint8Array): VersionProbe {
  const r = new BinaryReader(bytes);
  if (bytes.byteLength < 4) throw new PureRefParseError(NOT_A_BOARD);
  const len = r.u32();
  if (len % 2 !== 0 || len > 32 || len > r.remaining) throw new PureRefParseError(NOT_A_BOARD);
  const version = decodeUtf16be(r.slice(len));
  if (!/^[0-9.]{1,16}$/.test(version)) throw new PureRefParseError(NOT_A_BOARD);
  return { version, offset: r.pos };
}

export const isFormat1 = (version: string) => version === "1.10";
export const isFormat2 = (version: string) => /^2\.[0-9]+$/.test(version);
