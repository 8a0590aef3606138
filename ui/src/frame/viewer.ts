// The signed-in user's id as the frame sees it. The account store plugs its source in; until then
// nobody is signed in.
let source: () => string | null = () => null;

export function viewerId(): string | null {
  return source();
}

export function setViewerSource(next: () => string | null): void {
  source = next;
}

// Screens that react to a sign-in or sign-out listen here; the source says when its answer changed.
const listeners = new Set<() => void>();

export function subscribeViewer(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function viewerChanged(): void {
  for (const l of Array.from(listeners)) l();
}
