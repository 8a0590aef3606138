// The desktop's primary selection pastes on a middle-button press; the board pans with that
// button, so its default action is kept off and a paste during or just after a pan is dropped.
export interface PanState {
  panning: boolean;
  middlePanAt: number;
}

const GUARD_MS = 500;

export function installMiddleButtonGuard(doc: Document, pan: PanState, now: () => number = Date.now): () => void {
  const button = (e: MouseEvent) => {
    if (e.button === 1) e.preventDefault();
  };
  const paste = (e: Event) => {
    if (pan.panning || now() - pan.middlePanAt < GUARD_MS) {
      e.preventDefault();
      e.stopImmediatePropagation();
    }
  };
  doc.addEventListener("mousedown", button, true);
  doc.addEventListener("mouseup", button, true);
  doc.addEventListener("auxclick", button, true);
  doc.addEventListener("paste", paste, true);
  return () => {
    doc.removeEventListener("mousedown", button, true);
    doc.removeEventListener("mouseup", button, true);
    doc.removeEventListener("auxclick", button, true);
    doc.removeEventListener("paste", paste, true);
  };
}
