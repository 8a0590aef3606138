// Where focus goes when a dialog closes: the control that opened it. A dialog opened from a menu
// item returns to the menu's trigger, found through the menu's labelling reference (nested menus
// up to 8 levels), since the item itself is gone by then.
const MAX_MENU_DEPTH = 8;

let pendingReturn: HTMLElement | null = null;

// A menu item that opens a dialog names its menu's trigger before the menu closes.
export function setPendingFocusReturn(el: HTMLElement | null): void {
  pendingReturn = el;
}

export function takePendingFocusReturn(): HTMLElement | null {
  const el = pendingReturn;
  pendingReturn = null;
  return el;
}

export function menuTriggerOf(el: Element | null): HTMLElement | null {
  let current = el;
  let trigger: HTMLElement | null = null;
  for (let depth = 0; current && depth < MAX_MENU_DEPTH; depth++) {
    const menu = current.closest('[role="menu"]');
    if (!menu) break;
    const id = menu.getAttribute("aria-labelledby");
    const next = id ? document.getElementById(id) : null;
    if (!next) return null;
    trigger = next;
    current = next;
  }
  return trigger;
}

export interface FocusMemory {
  trigger: HTMLElement | null;
  remembered: HTMLElement | null;
}

export function rememberFocus(): FocusMemory {
  const pending = takePendingFocusReturn();
  const active = document.activeElement as HTMLElement | null;
  const remembered = active && active !== document.body ? active : null;
  return { trigger: pending ?? menuTriggerOf(remembered), remembered };
}

// Focuses the trigger, else the remembered element, when still in the page, else the focus home;
// false leaves it to the library.
export function restoreFocus(memory: FocusMemory): boolean {
  for (const el of [memory.trigger, memory.remembered]) {
    if (el && el.isConnected) {
      el.focus({ preventScroll: true });
      return true;
    }
  }
  return focusHome();
}

// The focus home is the element marked `data-focus-home` (the board canvas, where the board's keys
// go): focus goes there when what held it leaves the page (a menu, a dialog whose opener has gone,
// the welcome screen, the field that named a new board) rather than to the page's body.
const HOME = "[data-focus-home]";
const HOME_WAIT_MS = 2000;

const focusIsLost = () => !document.activeElement || document.activeElement === document.body || !document.activeElement.isConnected;

export function focusHome(): boolean {
  const home = document.querySelector<HTMLElement>(HOME);
  if (!home) return false;
  home.focus({ preventScroll: true });
  return true;
}

// A surface that held the focus has gone: back to where the focus was before it opened, else home;
// nothing when something else has taken the focus meanwhile (an editor an item opened).
export function returnFocusTo(opener: Element | null): void {
  if (!focusIsLost()) return;
  if (opener instanceof HTMLElement && opener !== document.body && opener.isConnected) opener.focus({ preventScroll: true });
  else focusHome();
}

// Once the focus has nowhere to be: to the focus home, now or as soon as it is in the page (a board
// opening mounts it), unless something else takes the focus first.
export function focusHomeWhenLost(): void {
  const started = Date.now();
  const step = () => {
    if (!focusIsLost()) return;
    if (focusHome() || Date.now() - started > HOME_WAIT_MS) return;
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}
