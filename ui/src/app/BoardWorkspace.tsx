// What the canvas slot shows over an open board: the board editor with the other people's cursors
// over it, and the content intake. A chunk of its own, asked for after the board list's first paint.
import { DesktopBoardView } from "../editing/DesktopBoardView";
import { LiveCursors } from "../collab/presence/LiveCursors";

export { BoardIntake } from "../intake/BoardIntake";

const liveCursors = (canvas: () => HTMLCanvasElement | null) => <LiveCursors canvas={canvas} />;

export function BoardEditor() {
  return <DesktopBoardView overlays={liveCursors} />;
}
