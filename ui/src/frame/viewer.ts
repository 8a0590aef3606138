// The signed-in user's id as the frame sees it. The account store plugs its source in; until then
// nobody is signed in.
let source: () => string | null = () => null;

export function viewerId(): string | null {
  return source();
}

export function setViewerSource(next: () => string | null): void {
  source = next;
}
