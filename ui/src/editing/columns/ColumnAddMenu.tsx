// The menu a column's plus button opens: a new note, to-do list, link or picture in the column.
import { useStore } from "zustand";
import { useEditor } from "../../board/EditorProvider";
import { ContextMenu } from "../menus/ContextMenu";
import { addMenuItems, addMenuStore } from "./gestures";

export function ColumnAddMenu() {
  const editor = useEditor();
  const menu = useStore(addMenuStore, (s) => s.menu);
  if (!menu) return null;
  const close = () => addMenuStore.setState({ menu: null });
  return <ContextMenu key={`${menu.x},${menu.y},${menu.columnId}`} x={menu.x} y={menu.y} items={addMenuItems(editor, menu.columnId)} onClose={close} />;
}
