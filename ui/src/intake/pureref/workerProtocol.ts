// The messages between the page and the reading worker: the file's bytes one way, the board or
// the refusal (rebuilt as the same error class on the page) the other.
import { PureRefParseError, UnsupportedPureRefVersionError } from "./errors";
import { readPureRefBoard } from "./read";
import type { PureRefBoardData } from "./types";

export interface ReadRequest {
  id: number;
  bytes: Uint8Array;
}

export type ReadAnswer =
  { id: number; board: PureRefBoardData } | { id: number; error: { kind: "parse" | "version" | "other"; message: string; version?: string } };

export async function answerFor(request: ReadRequest): Promise<{ answer: ReadAnswer; transfer: Transferable[] }> {
  try {
    const board = await readPureRefBoard(request.bytes);
    // A file whose images are views into it (format 1.10) goes back whole, moved rather than
    // copied: hundreds of megabytes otherwise cross twice, and the worker keeps nothing of it.
    const file = request.bytes.buffer;
    const moved = board.embeddedImages.some((image) => image.bytes.buffer === file) && file instanceof ArrayBuffer;
    return { answer: { id: request.id, board }, transfer: moved ? [file] : [] };
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    if (e instanceof UnsupportedPureRefVersionError)
      return { answer: { id: request.id, error: { kind: "version", message, version: e.version } }, transfer: [] };
    if (e instanceof PureRefParseError) return { answer: { id: request.id, error: { kind: "parse", message } }, transfer: [] };
    return { answer: { id: request.id, error: { kind: "other", message } }, transfer: [] };
  }
}

export function errorFromAnswer(error: Extract<ReadAnswer, { error: unknown }>["error"]): Error {
  if (error.kind === "version") return new UnsupportedPureRefVersionError(error.version ?? "");
  if (error.kind === "parse") return new PureRefParseError(error.message);
  return new Error(error.message);
}
