// The prompt over an empty board; its button opens the image picker the content intake supplies.
import { useBoardStore } from "../../board/boardStore";
import { useEditor } from "../../board/EditorProvider";
import { Button } from "../kit/Button";
import { ImageIcon } from "../kit/icons";

const isMac = () => typeof navigator !== "undefined" && /Mac/.test(navigator.platform || navigator.userAgent);

export function EmptyBoardPrompt() {
  const editor = useEditor();
  const shared = useBoardStore((s) => s.sharedBoardAccess);
  const readOnly = shared?.accessLevel === "view";
  return (
    <div className="pointer-events-none absolute inset-0 flex items-center justify-center">
      <div className="pointer-events-auto flex max-w-sm flex-col items-center gap-2 text-center text-text-secondary" data-testid="empty-board-prompt">
        <ImageIcon size={40} aria-hidden className="text-text-tertiary" />
        <p className="font-display text-lg font-semibold text-text-primary">Nothing on this board yet</p>
        <p className="text-sm">{readOnly ? "You have view-only access to this board." : `Drop images here, or paste with ${isMac() ? "Cmd" : "Ctrl"}+V.`}</p>
        {!readOnly && (
          <Button variant="outline" size="md" className="mt-1" onClick={() => editor.chooseFiles()}>
            Choose files
          </Button>
        )}
      </div>
    </div>
  );
}
