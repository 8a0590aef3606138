// The shape of a menu item and what the element menu's builders are given.
import type { ReactNode } from "react";
import type { StoreApi } from "zustand";
import type { BoardStore } from "../../board/boardStore";
import type { Editor } from "../../board/editor";
import type { PaletteSlot, ThemeName } from "../../canvas/render/colors";

export interface MenuItem {
  label: string;
  icon?: ReactNode;
  iconColor?: string;
  iconBorderColor?: string;
  action?(): void;
  separator?: boolean;
  layout?: "grid" | "slider";
  gridColumns?: number;
  slider?: { value: number; min: number; max: number; step: number; ariaLabel: string; formatLabel?(v: number): string; onChange(v: number): void };
}

export interface ElementMenuContext {
  store: StoreApi<BoardStore>;
  editor: Editor;
  theme: ThemeName;
  notePalette: readonly PaletteSlot[];
  todoPalette: readonly PaletteSlot[];
  canWriteClipboard: boolean;
  writeClipboard(text: string): Promise<void>;
  close(): void;
}
