// The signed-in user's id as the frame sees it. The account store plugs its source in; until then
// nobody is signed in.
let source: () => string | null = () => null;
let emailSource: () => string | null = () => null;

export function viewerId(): string | null {
  return source();
}

// The signed-in user's e-mail address, or null.
export function viewerEmail(): string | null {
  return emailSource();
}

export function setViewerSource(next: () => string | null, email: () => string | null = () => null): void {
  source = next;
  emailSource = email;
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
