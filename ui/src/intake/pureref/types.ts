// The neutral result of reading either generation of PureRef board file.
import type { Colour, Point, Transform } from "./binary";

export interface Placement {
  matrix: { m11: number; m12: number; m21: number; m22: number };
  x: number;
  y: number;
}

export interface PureRefText extends Placement {
  id: number;
  text: string;
  z: number;
  color: Colour;
  background: Colour;
  children: PureRefText[];
  stack?: number[];
  locked?: boolean;
  opacity?: number;
}

export interface PureRefImage extends Placement {
  id: number;
  source: string | null;
  name: string | null;
  z: number;
  pixmapMatrix: { m11: number; m12: number; m21: number; m22: number };
  pixmapOffset: { x: number; y: number };
  cropPath: Point[];
  embeddedImage: number | null;
  children: PureRefText[];
  stack?: number[];
  locked?: boolean;
  opacity?: number;
  grayscale?: boolean;
}

export interface EmbeddedImage {
  bytes: Uint8Array;
  width: number;
  height: number;
  // Format 2 only; null when the type is one this application cannot store.
  mimeType?: string | null;
}

export interface PureRefBoardData {
  version: string;
  images: PureRefImage[];
  texts: PureRefText[];
  embeddedImages: EmbeddedImage[];
  unsupported?: { drawings: number; comments: number };
}

export function placementOf(t: Transform): Placement {
  return { matrix: { m11: t.m11, m12: t.m12, m21: t.m21, m22: t.m22 }, x: t.dx, y: t.dy };
}
