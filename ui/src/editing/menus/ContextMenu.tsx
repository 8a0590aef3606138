// The menu a right click or long press opens at a window point: items grouped into list rows,
// icon or colour grids and sliders. The release of the press that opened it never chooses an item.
import { DropdownMenu as MenuPrimitive } from "radix-ui";
import { useRef, useState } from "react";
import { Slider } from "../../frame/kit/controls";
import { useCountWhileOpen } from "../../frame/kit/counters";
import { returnFocusTo } from "../../frame/kit/focus";
import type { MenuItem } from "./menuItems";

export const MENU_MIN_WIDTH = 200;
const ITEM_HEIGHT = 40;

export function menuAnchor(x: number, y: number, itemCount: number, win: { width: number; height: number }, estimatedHeight = itemCount * ITEM_HEIGHT) {
  return {
    x: Math.min(Math.max(0, x), Math.max(0, win.width - MENU_MIN_WIDTH)),
    y: Math.min(Math.max(0, y), Math.max(0, win.height - estimatedHeight)),
  };
}

// Consecutive items of one layout form a group; a separator starts a new one.
export function groupItems(items: readonly MenuItem[]): MenuItem[][] {
  const groups: MenuItem[][] = [];
  for (const item of items) {
    const last = groups.at(-1);
    if (last && !item.separator && (last[0].layout ?? "list") === (item.layout ?? "list")) last.push(item);
    else groups.push([item]);
  }
  return groups;
}

function Dot({ item }: { item: MenuItem }) {
  return (
    <span
      aria-hidden
      className="inline-block h-4 w-4 rounded-full"
      style={{ background: item.iconColor, border: `1px solid ${item.iconBorderColor ?? item.iconColor}` }}
    />
  );
}

// A menu holds only items, groups and separators, so a slider row is an item of its own: its
// text names the value, Left and Right step it, and the slider drawn in it is for the pointer.
function SliderRow({ item }: { item: MenuItem }) {
  const sl = item.slider!;
  const [value, setValue] = useState(sl.value);
  const change = (v: number) => {
    setValue(v);
    sl.onChange(v);
  };
  const stepBy = (steps: number) => {
    const next = Math.min(sl.max, Math.max(sl.min, Math.round((value + steps * sl.step) / sl.step) * sl.step));
    change(Number(next.toFixed(6)));
  };
  const text = sl.formatLabel ? sl.formatLabel(value) : item.label;
  const stop = (e: { stopPropagation(): void }) => e.stopPropagation();
  return (
    <MenuPrimitive.Item
      aria-label={text}
      onSelect={(e) => e.preventDefault()}
      onKeyDown={(e) => {
        if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
        e.preventDefault();
        e.stopPropagation();
        stepBy(e.key === "ArrowRight" ? 1 : -1);
      }}
      className="flex cursor-default flex-col gap-1.5 rounded-sm px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-hover-overlay"
    >
      <span className="flex items-center gap-2">
        {item.icon}
        {text}
      </span>
      <div aria-hidden onPointerDown={stop} onPointerUp={stop} onPointerMove={stop} onClick={stop}>
        <Slider thumbTabIndex={-1} min={sl.min} max={sl.max} step={sl.step} value={[value]} onValueChange={([v]) => change(v)} />
      </div>
    </MenuPrimitive.Item>
  );
}

export function ContextMenu({ x, y, items, onClose }: { x: number; y: number; items: readonly MenuItem[]; onClose(): void }) {
  useCountWhileOpen("menu", items.length > 0);
  const pressedInside = useRef(false);
  // Where the focus goes back to when the menu closes (the canvas, or the control it was opened on).
  const opener = useRef(typeof document === "undefined" ? null : document.activeElement);
  if (items.length === 0) return null;
  const anchor = menuAnchor(x, y, items.length, { width: window.innerWidth, height: window.innerHeight });
  const choose = (item: MenuItem) => {
    item.action?.();
    onClose();
  };
  // Swallows a release or click that no press inside the menu came before (the press that
  // opened the menu); a keyboard activation (no click count) always passes.
  const guard = (e: React.PointerEvent | React.MouseEvent) => {
    if (pressedInside.current) return;
    if (e.type === "click" && (e as React.MouseEvent).detail === 0) return;
    e.preventDefault();
    e.stopPropagation();
  };
  return (
    <MenuPrimitive.Root open modal={false} onOpenChange={(o) => !o && onClose()}>
      <MenuPrimitive.Trigger asChild>
        <span aria-hidden style={{ position: "fixed", left: anchor.x, top: anchor.y, width: 0, height: 0 }} />
      </MenuPrimitive.Trigger>
      <MenuPrimitive.Portal>
        <MenuPrimitive.Content
          data-testid="context-menu"
          align="start"
          sideOffset={0}
          collisionPadding={8}
          onCloseAutoFocus={(e) => {
            e.preventDefault();
            returnFocusTo(opener.current);
          }}
          onPointerDownCapture={() => (pressedInside.current = true)}
          onPointerUpCapture={guard}
          onClickCapture={guard}
          style={{ minWidth: MENU_MIN_WIDTH }}
          className="tb-popper z-[300] max-h-[var(--radix-dropdown-menu-content-available-height)] overflow-auto rounded-md border border-border-medium bg-surface-elevated p-1 text-text-primary shadow-float"
        >
          {groupItems(items).map((group, gi) => {
            const first = group[0];
            const divider = first.separator && gi > 0 ? <MenuPrimitive.Separator className="my-1 h-px bg-border-light" /> : null;
            if (first.layout === "grid") {
              return (
                <div key={gi}>
                  {divider}
                  <div role="group" className="grid gap-1 p-1" style={{ gridTemplateColumns: `repeat(${first.gridColumns ?? 5}, minmax(0, 1fr))` }}>
                    {group.map((item) => (
                      <MenuPrimitive.Item
                        key={item.label}
                        aria-label={item.label}
                        title={item.label}
                        onSelect={() => choose(item)}
                        className="flex h-8 cursor-default items-center justify-center rounded-sm outline-none data-[highlighted]:bg-hover-overlay"
                      >
                        {item.iconColor ? (
                          <Dot item={item} />
                        ) : (
                          (item.icon ?? <span className="text-xs">{item.label.replace(/^(Align|Distribute) /, "")}</span>)
                        )}
                      </MenuPrimitive.Item>
                    ))}
                  </div>
                </div>
              );
            }
            if (first.layout === "slider") {
              return (
                <div key={gi}>
                  {divider}
                  {group.map((item) => (
                    <SliderRow key={item.label} item={item} />
                  ))}
                </div>
              );
            }
            return (
              <div key={gi}>
                {group.map((item, i) => (
                  <div key={item.label}>
                    {item.separator && (gi > 0 || i > 0) && <MenuPrimitive.Separator className="my-1 h-px bg-border-light" />}
                    <MenuPrimitive.Item
                      onSelect={() => choose(item)}
                      className="flex cursor-default select-none items-center gap-2 rounded-sm px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-hover-overlay"
                    >
                      {item.iconColor ? <Dot item={item} /> : item.icon}
                      {item.label}
                    </MenuPrimitive.Item>
                  </div>
                ))}
              </div>
            );
          })}
        </MenuPrimitive.Content>
      </MenuPrimitive.Portal>
    </MenuPrimitive.Root>
  );
}
