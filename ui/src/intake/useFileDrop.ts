// The window's file drops: while files are dragged over the window the board shows its drop
// overlay; a drop goes to the handler with its paths and position.
import { useEffect, useState } from "react";
import { useCountWhileOpen } from "../frame/kit/counters";
import type { DragDropEvent } from "../platform/adapters/dragDrop";
import type { Unsubscribe } from "../platform/bridge";

export interface DragDropSource {
  subscribe(handler: (event: DragDropEvent) => void): Unsubscribe;
}

export function useFileDrop(source: DragDropSource, onDrop: (paths: string[], position: { x: number; y: number }) => void): { isDraggingOver: boolean } {
  const [isDraggingOver, setDragging] = useState(false);
  useEffect(
    () =>
      source.subscribe((event) => {
        if (event.type === "enter" || event.type === "over") setDragging(true);
        else if (event.type === "leave") setDragging(false);
        else {
          setDragging(false);
          onDrop(event.paths, event.position);
        }
      }),
    [source, onDrop],
  );
  // Tips wait while files hover over the window.
  useCountWhileOpen("file-drag", isDraggingOver);
  return { isDraggingOver };
}
