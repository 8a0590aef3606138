// A counter raised whenever the document's fonts finish loading. Layout cache keys carry it, so
// text first measured in a fallback font is laid out again once the real font is there.
let epoch = 0;
let installed = false;
const listeners = new Set<() => void>();

function raise(): void {
  epoch++;
  for (const cb of Array.from(listeners)) cb();
}

function install(): void {
  if (installed) return;
  installed = true;
  const fonts = typeof document !== "undefined" ? (document as Document & { fonts?: FontFaceSet }).fonts : undefined;
  if (!fonts) return;
  try {
    fonts.addEventListener?.("loadingdone", raise);
    fonts.ready?.then(raise, raise);
  } catch {
    // A document without a usable font set keeps epoch 0.
  }
}

export function fontEpoch(): number {
  install();
  return epoch;
}

export function onFontEpoch(cb: () => void): () => void {
  install();
  listeners.add(cb);
  return () => {
    listeners.delete(cb);
  };
}

// For tests: what the document's font set does when a web font arrives.
export function raiseFontEpoch(): void {
  raise();
}
