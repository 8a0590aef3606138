// The plain-text form of copied elements that other applications receive.
import type { BoardElement } from "../../board/schema";
import { kindOfType } from "../../board/kinds";

const textOf = (e: BoardElement): string => kindOfType(e.type)?.plainText(e) ?? "";

export function plainTextOf(elements: readonly BoardElement[]): string {
  return elements.map(textOf).join("\n\n---\n\n");
}
