// The settings dialog: every control writes through at once; "Reset to Defaults" restores the
// defaults. The storage, account, sync and team tabs show what fills their slots.
import { useEffect, useRef, useState } from "react";
import { Button } from "../kit/Button";
import { cn } from "../kit/cn";
import { RadioGroup, RadioGroupItem, Slider } from "../kit/controls";
import { Dialog, DialogBody, DialogClose, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../kit/Dialog";
import { Slot, useSlots, type SlotName } from "../shell/slots";
import { useAppStore } from "../stores/appStore";
import { IMAGE_SIZES, settingsStore, useSettingsStore, type InitialImageSize } from "../stores/settingsStore";
import { CANVAS_PRESETS, COLOR_FAMILIES, type ThemeName } from "../theme/colors";
import { areaSide, IMAGE_SIZE_LABELS } from "./initialImageSize";

interface TabDef {
  id: string;
  label: string;
  slot?: SlotName;
}
const OWN_TABS: TabDef[] = [
  { id: "appearance", label: "Appearance" },
  { id: "notes", label: "Notes" },
  { id: "todos", label: "Todos" },
  { id: "images", label: "Images" },
];
const HOSTED_TABS: TabDef[] = [
  { id: "storage", label: "Storage", slot: "settingsStorage" },
  { id: "account", label: "Account", slot: "settingsAccount" },
  { id: "sync", label: "Sync", slot: "settingsSync" },
  { id: "team", label: "Team", slot: "settingsTeam" },
];

// Black or white, whichever reads better on the colour.
export function contrastText(hex: string): "#000000" | "#FFFFFF" {
  const h = hex.replace("#", "");
  const full =
    h.length === 3
      ? h
          .split("")
          .map((c) => c + c)
          .join("")
      : h.slice(0, 6);
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16) / 255);
  const lin = (c: number) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  const L = 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  return L > 0.179 ? "#000000" : "#FFFFFF";
}

function Section({ title, description, children }: { title: string; description?: string; children: React.ReactNode }) {
  return (
    <section className="mb-6">
      <h3 className="font-display text-sm font-semibold text-text-primary">{title}</h3>
      {description && <p className="mt-0.5 mb-3 text-xs text-text-secondary">{description}</p>}
      {children}
    </section>
  );
}

function BackgroundGrid({ theme }: { theme: ThemeName }) {
  const value = useSettingsStore((s) => s.settings.canvasBackground[theme]);
  return (
    <div className="mb-3">
      <p className="mb-1.5 text-xs font-medium text-text-secondary">{theme === "light" ? "Light Mode" : "Dark Mode"}</p>
      <div role="radiogroup" aria-label={theme === "light" ? "Light Mode" : "Dark Mode"} className="grid grid-cols-3 gap-2">
        {CANVAS_PRESETS[theme].map((p) => (
          <button
            key={p.id}
            type="button"
            role="radio"
            aria-checked={value.toLowerCase() === p.value.toLowerCase()}
            aria-label={`Select ${p.name} background`}
            onClick={() => settingsStore.getState().setCanvasBackground(theme, p.value)}
            className={cn(
              "h-10 rounded-md border text-xs font-medium",
              value.toLowerCase() === p.value.toLowerCase() ? "border-primary ring-2 ring-primary" : "border-border-medium",
            )}
            style={{ background: p.value, color: contrastText(p.value) }}
          >
            {p.name}
          </button>
        ))}
      </div>
    </div>
  );
}

function AppearanceTab() {
  const s = useSettingsStore((x) => x.settings);
  return (
    <>
      <Section title="Canvas Background" description="Choose default background colors for the canvas in light and dark mode.">
        <BackgroundGrid theme="light" />
        <BackgroundGrid theme="dark" />
      </Section>
      <Section title="Grid" description="Toggle grid visibility and set the grid size.">
        <label className="mb-3 flex items-center gap-2 text-sm">
          <input
            type="checkbox"
            checked={s.showGrid}
            onChange={(e) => settingsStore.getState().setShowGrid(e.target.checked)}
            className="h-4 w-4 accent-[var(--primary)]"
          />
          Show Grid
        </label>
        <div className="flex items-center gap-3">
          <span className="text-sm" id="grid-size-label">
            Grid Size
          </span>
          <Slider
            aria-label="Grid Size"
            min={10}
            max={100}
            step={10}
            value={[s.gridSize]}
            disabled={!s.showGrid}
            onValueChange={(v) => settingsStore.getState().setGridSize(v[0])}
            className="max-w-[240px] flex-1"
          />
          <span className="w-10 text-sm tabular-nums text-text-secondary" data-testid="grid-size-value">
            {s.gridSize}
          </span>
        </div>
      </Section>
      <Section
        title="Mouse wheel"
        description="What the scroll wheel does on the canvas. On a trackpad, pinching zooms and two-finger scrolling pans. Hold Ctrl while scrolling to zoom with a mouse. Pinching and Ctrl + scroll zoom whichever you choose here."
      >
        <RadioGroup aria-label="Mouse wheel" value={s.wheelMode} onValueChange={(v) => settingsStore.getState().setWheelMode(v as "pan" | "zoom")}>
          <RadioGroupItem id="wheel-pan" value="pan" label="Pan (scrolling moves the view) (default)" />
          <RadioGroupItem id="wheel-zoom" value="zoom" label="Zoom (scrolling zooms about the cursor)" />
        </RadioGroup>
      </Section>
    </>
  );
}

function ColorTab({ kind }: { kind: "note" | "todo" }) {
  const theme = useAppStore((s) => s.theme);
  const s = useSettingsStore((x) => x.settings);
  const [editing, setEditing] = useState<number | null>(null);
  const palette = kind === "note" ? s.noteColorPalette : s.todoColorPalette;
  const current = kind === "note" ? s.defaultNoteColor : s.defaultTodoColor;
  const store = settingsStore.getState();
  const setDefault = kind === "note" ? store.setDefaultNoteColor : store.setDefaultTodoColor;
  const setSlot = kind === "note" ? store.setNoteColorSlot : store.setTodoColorSlot;
  const fill = (f: (typeof COLOR_FAMILIES)[number]) => (kind === "note" ? f[theme].fill : f[theme].wash);
  const defaultFamily = COLOR_FAMILIES.find((f) =>
    [f.light.fill, f.light.wash, f.dark.fill, f.dark.wash].some((c) => c.toLowerCase() === current.toLowerCase()),
  );
  const preview = defaultFamily ? fill(defaultFamily) : current;
  const themeLabel = theme === "light" ? "Light" : "Dark";
  return (
    <>
      <Section
        title={kind === "note" ? "Default Note Color" : "Default Todo Color"}
        description={
          kind === "note"
            ? "Choose the default color for new notes. You can change individual note colors after creation."
            : "Choose the default background color for new todos."
        }
      >
        <div role="radiogroup" aria-label={kind === "note" ? "Default Note Color" : "Default Todo Color"} className="grid grid-cols-4 gap-2">
          {COLOR_FAMILIES.map((f) => {
            const on = defaultFamily?.id === f.id;
            return (
              <button
                key={f.id}
                type="button"
                role="radio"
                aria-checked={on}
                aria-label={`Select ${f.name} color`}
                onClick={() => setDefault(kind === "note" ? f.light.fill : f.light.wash)}
                className={cn("h-10 rounded-md border text-xs", on ? "border-primary ring-2 ring-primary" : "border-border-medium")}
                style={{ background: fill(f), color: f[theme].ink }}
              >
                {f.name}
              </button>
            );
          })}
        </div>
      </Section>
      <Section
        title={`Context Menu Colors (${themeLabel} Mode)`}
        description={`Customize the ${8} colors shown in the context menu. Click a color to edit. Colors are saved separately for light and dark themes.`}
      >
        <div className="flex flex-wrap gap-2">
          {palette.map((slot, i) => (
            <div key={i} className="relative">
              <button
                type="button"
                aria-label={`Edit color slot ${i + 1}`}
                title={`Slot ${i + 1}: ${slot[theme].background}`}
                onClick={() => setEditing(editing === i ? null : i)}
                className="h-8 w-8 rounded-md border border-border-medium"
                style={{ background: slot[theme].background }}
              />
              {editing === i && (
                <input
                  type="color"
                  aria-label={`Pick color for slot ${i + 1}`}
                  autoFocus
                  defaultValue={slot[theme].background.slice(0, 7)}
                  onBlur={() => setEditing(null)}
                  onChange={(e) => setSlot(i, theme, { ...slot[theme], background: e.target.value, text: contrastText(e.target.value) })}
                  className="absolute left-0 top-9 z-10 h-8 w-12"
                />
              )}
            </div>
          ))}
        </div>
      </Section>
      <Section title="Preview">
        <div className="w-48 rounded-md p-3 shadow" style={{ background: preview, color: contrastText(preview) }}>
          {kind === "note" ? (
            <>
              <p className="text-sm font-semibold">Note Title</p>
              <p className="text-xs">Note content goes here...</p>
            </>
          ) : (
            <p className="flex items-center gap-2 text-sm">
              <span className="inline-block h-3.5 w-3.5 rounded-sm border-2" style={{ borderColor: "var(--primary)" }} />
              Todo item
            </p>
          )}
        </div>
      </Section>
    </>
  );
}

function ImagesTab() {
  const s = useSettingsStore((x) => x.settings);
  return (
    <>
      <Section
        title="Initial image size"
        description="How large new images are when you add them to a board. The limit is on area, so a tall or wide image takes about the same space as a square one, and an image is never enlarged. Existing images are not changed, and the file keeps its full resolution, so you can still resize an image up."
      >
        <RadioGroup
          aria-label="Initial image size"
          value={s.initialImageSize}
          onValueChange={(v) => settingsStore.getState().setInitialImageSize(v as InitialImageSize)}
        >
          {IMAGE_SIZES.map((p) => {
            const n = p === "fit" ? 0 : areaSide(p);
            const detail = p === "fit" ? "no limit of its own" : `up to ${n.toLocaleString("en-US")} × ${n.toLocaleString("en-US")} px of area`;
            return <RadioGroupItem key={p} id={`size-${p}`} value={p} label={`${IMAGE_SIZE_LABELS[p]} (${detail})${p === "medium" ? " (default)" : ""}`} />;
          })}
        </RadioGroup>
      </Section>
      <Slot name="settingsImages" />
      <Section
        title="External Images"
        description="Images on a shared or synced board can point at any server on the internet. Loading one tells that server you opened the board, along with your IP address and the time. Tobrel leaves them unloaded unless you turn this on. Your own images are never affected — they are stored locally or in your own cloud storage."
      >
        <label className="flex items-start gap-2 text-sm">
          <input
            type="checkbox"
            checked={s.allowExternalImages}
            onChange={(e) => settingsStore.getState().setAllowExternalImages(e.target.checked)}
            className="mt-0.5 h-4 w-4 accent-[var(--primary)]"
          />
          <span>
            Load external images <span className="text-text-secondary">(Lets the hosting server see that you opened the board)</span>
          </span>
        </label>
      </Section>
    </>
  );
}

export function settingsTabs(slots: Partial<Record<string, unknown>>): TabDef[] {
  return [...OWN_TABS, ...HOSTED_TABS.filter((t) => t.slot && slots[t.slot])];
}

export function SettingsDialog({ open, onOpenChange, initialTab }: { open: boolean; onOpenChange(open: boolean): void; initialTab?: string | null }) {
  const slots = useSlots();
  const tabs = settingsTabs(slots);
  const [active, setActive] = useState<string>(tabs[0].id);
  const tabRefs = useRef<Record<string, HTMLButtonElement | null>>({});
  useEffect(() => {
    if (open) setActive(initialTab && tabs.some((t) => t.id === initialTab) ? initialTab : tabs[0].id);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);
  const current = tabs.find((t) => t.id === active) ?? tabs[0];
  useEffect(() => tabRefs.current[current.id]?.scrollIntoView?.({ block: "nearest", inline: "nearest" }), [current.id]);
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      {/* One height for every tab, the body scrolling: the tab row and the buttons never move. */}
      <DialogContent size="medium" className="h-[80vh] max-h-[80vh]" aria-describedby={undefined}>
        <DialogHeader>
          <DialogTitle>Settings</DialogTitle>
          <DialogClose label="Close" />
        </DialogHeader>
        {/* The strip wraps rather than scrolls: in the web view a scrolling strip's scrollbar takes
            the presses meant for its tabs. */}
        {/* The arrow keys, Home and End move between the tabs, as tabs do; Tab goes on to the panel. */}
        <div
          role="tablist"
          aria-label="Settings tabs"
          className="flex shrink-0 flex-wrap gap-x-1 border-b border-border-light px-4"
          onKeyDown={(e) => {
            const at = tabs.findIndex((t) => t.id === current.id);
            const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 }[e.key];
            if (to === undefined || e.altKey || e.ctrlKey || e.metaKey) return;
            e.preventDefault();
            const next = tabs[(to + tabs.length) % tabs.length];
            setActive(next.id);
            tabRefs.current[next.id]?.focus();
          }}
        >
          {tabs.map((t) => (
            <button
              key={t.id}
              ref={(el) => {
                tabRefs.current[t.id] = el;
              }}
              type="button"
              role="tab"
              aria-selected={t.id === current.id}
              tabIndex={t.id === current.id ? 0 : -1}
              data-initial-focus={t.id === current.id ? "" : undefined}
              onClick={() => setActive(t.id)}
              className={cn(
                "shrink-0 border-b-2 px-3 py-2 text-sm",
                t.id === current.id ? "border-primary font-medium text-text-primary" : "border-transparent text-text-secondary hover:text-text-primary",
              )}
            >
              {t.label}
            </button>
          ))}
        </div>
        <DialogBody className="min-h-0 flex-1 overflow-y-auto">
          <div role="tabpanel" aria-label={current.label}>
            {current.id === "appearance" && <AppearanceTab />}
            {current.id === "notes" && <ColorTab kind="note" />}
            {current.id === "todos" && <ColorTab kind="todo" />}
            {current.id === "images" && <ImagesTab />}
            {current.slot && <Slot name={current.slot} />}
          </div>
        </DialogBody>
        <DialogFooter align="between">
          <Button variant="outline" onClick={() => settingsStore.getState().resetToDefaults()}>
            Reset to Defaults
          </Button>
          <Button variant="primary" onClick={() => onOpenChange(false)}>
            Done
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
