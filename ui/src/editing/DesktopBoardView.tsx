// The board editor: the canvas fed with the board store, the press ladder and controllers plugged
// in, the menus, the toolbar, Space-panning, double-click routing and the view-only rules.
// `DesktopBoardView` binds it to the desktop's stores and image caches.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { BoardCanvas, type BoardCanvasHandle, type ContextMenuState, type InteractionHooks } from "../canvas/BoardCanvas";
import { BoardImageLoading, chooseBitmap, ReadThroughMap, type BoardImages } from "../canvas/images";
import type { LoadedImage } from "../canvas/render/context";
import { boardCanvasSource, useBoardCanvasStore } from "../canvas/storeView";
import { registerCanvasTestHooks } from "../canvas/testing";
import { canvasMeasurer, PointerInput, sampleCanvasColor } from "../canvas/pointer/pointerInput";
import { elementAt, hitOrder } from "../canvas/picking";
import { appStore, useAppStore } from "../frame/stores/appStore";
import { settingsStore, useSettingsStore } from "../frame/stores/settingsStore";
import { boardStore, canEdit, useBoardStore } from "../board/boardStore";
import type { Editor } from "../board/editor";
import { useEditor } from "../board/EditorProvider";
import { installClipboard } from "./clipboard/install";
import { Arranger, installArranging } from "./arrange/install";
import { CropDialogHost, cropDialogOpen } from "./crop/ImageCropEditor";
import { ContextMenu } from "./menus/ContextMenu";
import { boardsController } from "../frame/boards/controller";
import { openUrl } from "../platform/adapters/url";
import { canvasMenuItems, elementMenuItems } from "./menus/menuItems";
import { ElementToolbar, toolbarMounted } from "./toolbar/ElementToolbar";
import { isTextTarget } from "./shortcuts";
import { installTextEditing } from "./text/install";
import { EditorDialogs } from "./dialogs/EditorDialogs";
import { ConnectorTool } from "./connectors/tool";
import { ColumnTitleEditor, NoteEditor, textContentHeight, TodoEditor } from "./text/TextOverlays";
import { ResizeController } from "../canvas/controllers/controllers";
import { ColumnGestures } from "./columns/gestures";
import { ColumnAddMenu } from "./columns/ColumnAddMenu";
import { columnContentMin, columnResize } from "./columns/resize";
import { TodoItemDrag } from "./text/itemDrag";

const COARSE_QUERY = "(pointer: coarse)";
const coarse = () => typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia(COARSE_QUERY).matches;
const readOnly = () => !canEdit(boardStore.getState());
const NO_IMAGES: ReadonlyMap<string, LoadedImage> = new Map();

// Space holds pan mode unless a text is being edited or the focus is in a field.
function useSpacePan(editor: Editor, canvas: () => HTMLCanvasElement | null) {
  const held = useRef(false);
  useEffect(() => {
    const blocked = (t: EventTarget | null) => editor.isEditingText() || isTextTarget(t) || !!(t as HTMLElement | null)?.closest?.("[data-space-activates]");
    const down = (e: KeyboardEvent) => {
      if (e.key !== " " || e.code !== "Space" || blocked(e.target)) return;
      e.preventDefault();
      if (held.current) return;
      held.current = true;
      const c = canvas();
      if (c && c.style.cursor !== "grabbing") c.style.cursor = "grab";
    };
    const up = (e: KeyboardEvent) => {
      if (e.code !== "Space") return;
      if (!isTextTarget(e.target)) e.preventDefault();
      held.current = false;
      const c = canvas();
      if (c && c.style.cursor === "grab") c.style.cursor = "default";
    };
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
    };
  }, []);
  return held;
}

// `overlays` draws what the areas above the editor show over the canvas (the live cursors).
export function DesktopBoardView({ overlays }: { overlays?: (canvas: () => HTMLCanvasElement | null) => ReactNode } = {}) {
  const editor = useEditor();
  // The swatch whose colour the next canvas press picks (the eyedropper), if any.
  const eyedropper = useRef<string | null>(null);
  // The panning state the middle-button paste guard reads.
  const [editorPanState] = useState(() => ({ panning: false, middlePanAt: 0 }));
  const lastPressButton = useRef(-1);
  const canvas = useRef<BoardCanvasHandle | null>(null);
  const compact = useAppStore((st) => st.compactMode);
  const onImage = useCallback(() => canvas.current?.forceRender(), []);
  // The image loading renders on its own (`BoardImageLoading`); the canvas reads its current map.
  const imagesRef = useRef<BoardImages | null>(null);
  const drawMap = useMemo(() => new ReadThroughMap<LoadedImage>(() => imagesRef.current?.drawMap ?? NO_IMAGES), []);
  const wheelMode = useSettingsStore((s) => s.settings.wheelMode);
  const uploading = useBoardStore((s) => s.uploadingImages.size > 0);
  const editingTodoId = useBoardStore((s) => s.editingTodo?.id ?? null);
  const editingColumnId = useBoardStore((s) => s.editingColumn?.id ?? null);
  const canvasEl = () => canvas.current?.getCanvasElement() ?? null;
  const space = useSpacePan(editor, canvasEl);

  const connectors = useMemo(() => new ConnectorTool(boardStore), []);
  useEffect(() => connectors.watchMode(), [connectors]);
  const input = useMemo(() => {
    let measure: ReturnType<typeof canvasMeasurer> | null = null;
    const measurer = () => (measure ??= canvasMeasurer());
    const resize = new ResizeController(boardStore, {
      coarse,
      contentMinHeight: textContentHeight,
      columnResize: columnResize(columnContentMin(textContentHeight)),
    });
    return new PointerInput(
      boardStore,
      {
        readOnly,
        isSpaceHeld: () => space.current,
        coarse,
        measure: measurer,
        colorPickingTarget: () => eyedropper.current,
        connectors,
        columns: new ColumnGestures(boardStore),
        todoItems: new TodoItemDrag(boardStore, measurer),
        clickToEdit: (el, world) => editor.clickToEdit(el, world),
        cancelClickToEdit: () => editor.cancelClickToEdit(),
        // The pixel under the pointer becomes the swatch's colour; picking ends and the selection
        // is cleared so the new colour shows without the selection frame.
        onColorPick: (x, y) => {
          const target = eyedropper.current;
          eyedropper.current = null;
          const c = canvasEl();
          const color = (c && sampleCanvasColor(c, x, y)) ?? "#000000";
          if (target && boardStore.getState().elements.some((e) => e.id === target)) boardStore.getState().updateElement(target, { color });
          boardStore.getState().deselectAll();
        },
      },
      { resize },
    );
  }, []);

  const hooks = useMemo<InteractionHooks>(
    () => ({
      overlayState: () => input.overlayState(),
      pointer: {
        down: (e, c) => input.down(e, c),
        move: (e, c) => input.move(e, c),
        up: (e, c, cancelled) => input.up(e, c, cancelled),
        leave: () => input.leave(),
        cursor: () => input.cursor(),
        doubleClick: (_e, c) => {
          editor.cancelClickToEdit();
          const s = boardStore.getState();
          const el = elementAt(c.world.x, c.world.y, c.zoom, hitOrder(s.elements), s.elements);
          if (readOnly()) {
            // Only links answer on a board the user may only view; a board link opens its target.
            if (el?.type === "link" && !editor.doubleClick(el, c.world) && el.linkType === "board" && el.targetBoardId) {
              void editor.openBoard(el.targetBoardId).catch((e) => console.error("Failed to load linked board:", e));
            }
            return;
          }
          if (el) editor.doubleClick(el, c.world);
          else void editor.openFileDialogAt(c.world);
        },
      },
    }),
    [input],
  );

  useEffect(
    () =>
      editor.register({
        // Links and menus open boards through the boards controller, addresses through the URL opener.
        openBoard: (id) => boardsController.loadBoardData(id),
        openUrl: (url) => openUrl(url),
        reloadImage: (el) => imagesRef.current?.reloadImage(el),
        startColorPick: (el) => {
          eyedropper.current = el.id;
          const c = canvasEl();
          if (c) c.style.cursor = "crosshair";
        },
      }),
    [],
  );

  useEffect(() => installTextEditing(editor), [editor]);
  useEffect(() => installClipboard(editor, editorPanState), [editor]);
  useEffect(() => installArranging(editor, new Arranger(boardStore, cropDialogOpen)), [editor]);

  // The button of the press that starts a pan: a middle-button pan is timed for the paste guard.
  useEffect(() => {
    const note = (e: PointerEvent) => {
      lastPressButton.current = e.button;
    };
    window.addEventListener("pointerdown", note, true);
    return () => window.removeEventListener("pointerdown", note, true);
  }, []);

  // Upload placeholders animate: a frame on every animation frame while any exists.
  useEffect(() => {
    if (!uploading) return;
    let id = requestAnimationFrame(function tick() {
      canvas.current?.forceRender();
      id = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(id);
  }, [uploading]);

  const attach = useCallback((h: BoardCanvasHandle | null) => {
    canvas.current = h;
    registerCanvasTestHooks(h);
  }, []);

  const renderContextMenu = (menu: ContextMenuState | null, close: () => void) => {
    if (!menu) return null;
    const s = boardStore.getState();
    let items;
    if (menu.element) {
      if (readOnly()) return null;
      const el = s.elements.find((e) => e.id === menu.element!.id) ?? menu.element;
      const settings = settingsStore.getState().settings;
      items = elementMenuItems(el, {
        store: boardStore,
        editor,
        theme: appStore.getState().theme,
        notePalette: settings.noteColorPalette,
        todoPalette: settings.todoColorPalette,
        canWriteClipboard: typeof navigator !== "undefined" && !!navigator.clipboard?.writeText,
        writeClipboard: (text) => navigator.clipboard.writeText(text),
        close,
      });
    } else {
      items = canvasMenuItems({
        editor,
        canEdit: !readOnly(),
        canExport: s.elements.length > 0,
        connectorMode: s.canvasMode === "connector-drawing",
        hasSelection: s.selection.selectedIds.size > 0,
        arrangeableOnBoard: s.elements.filter((e) => editor.isArrangeable(e)).length,
        position: menu.canvasPosition,
      });
    }
    return <ContextMenu key={`${menu.x},${menu.y},${menu.element?.id ?? ""}`} x={menu.x} y={menu.y} items={items} onClose={close} />;
  };

  return (
    <>
      <BoardImageLoading into={imagesRef} onChange={onImage} />
      <BoardCanvas
        ref={attach}
        useCanvasStore={useBoardCanvasStore}
        storeSource={boardCanvasSource}
        config={{ keyboardShortcuts: false }}
        enableShadows
        wheelMode={wheelMode}
        imageCache={drawMap}
        chooseBitmap={chooseBitmap}
        interactionHooks={hooks}
        platformCallbacks={{
          isSpaceKeyHeld: () => space.current,
          onPanStart: () => {
            editorPanState.panning = true;
            if (lastPressButton.current === 1) editorPanState.middlePanAt = Date.now();
          },
          onPanEnd: () => {
            editorPanState.panning = false;
          },
          get readOnly() {
            return readOnly();
          },
        }}
        emptyCanvasContextMenu={() => toolbarMounted() && (!readOnly() || boardStore.getState().elements.length > 0)}
        renderContextMenu={renderContextMenu}
        editingTodoId={editingTodoId}
        editingColumnId={editingColumnId}
        renderEditingOverlays={() => (
          <>
            <NoteEditor canvas={canvasEl} />
            <TodoEditor canvas={canvasEl} />
            <ColumnTitleEditor canvas={canvasEl} />
            {overlays?.(canvasEl)}
          </>
        )}
      />
      {/* Compact mode shows no toolbar; it stays mounted for the image key's file input. */}
      <div hidden={compact} data-testid="element-toolbar-slot">
        <ElementToolbar />
      </div>
      <EditorDialogs />
      <ColumnAddMenu />
      <CropDialogHost pictureOf={(image) => imagesRef.current?.imageMap.get(image.src) ?? null} />
    </>
  );
}
