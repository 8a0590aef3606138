// Who is signed in, as the frame sees it. The account screens make the page's viewer over their
// sign-in state and the composition root hands it down.
import { createContext, useContext, type ReactNode } from "react";

export interface Viewer {
  // The signed-in user's id, or null.
  id(): string | null;
  // The signed-in user's e-mail address, or null.
  email(): string | null;
  // Screens that react to a sign-in or sign-out listen here; answers the removal.
  subscribe(listener: () => void): () => void;
}

const ViewerContext = createContext<Viewer | null>(null);

export function ViewerProvider({ viewer, children }: { viewer: Viewer; children?: ReactNode }) {
  return <ViewerContext.Provider value={viewer}>{children}</ViewerContext.Provider>;
}

export function useViewer(): Viewer {
  const viewer = useContext(ViewerContext);
  if (!viewer) throw new Error("useViewer needs a ViewerProvider above it");
  return viewer;
}
