// Toasts: a title and a message, shown at the top right in the current theme. The service keeps
// its own timers (success 4 s, info 5 s, warning 6 s, errors and a duration of 0 until dismissed)
// and tells the toaster (frame/kit/Toaster.tsx) when each one ends.
import { createElement } from "react";
import { toast as sonner } from "sonner";

export type ToastType = "success" | "error" | "warning" | "info";

export interface ToastOptions {
  type: ToastType;
  title: string;
  message?: string;
  duration?: number;
  dismissible?: boolean;
  // A button on the toast; the toast closes when it is pressed.
  action?: { label: string; onClick: () => void };
}

export const DEFAULT_DURATIONS: Record<ToastType, number> = { success: 4000, info: 5000, warning: 6000, error: 0 };

// The toaster's region speaks politely; an error is said at once, so its texts are alerts.
const asAlert = (text: string) => createElement("span", { role: "alert" }, text);

const active = new Map<string, { type: ToastType; title: string; timer?: ReturnType<typeof setTimeout> }>();

function newId(): string {
  return typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
    ? crypto.randomUUID()
    : `toast-${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

function end(id: string) {
  const t = active.get(id);
  if (!t) return;
  clearTimeout(t.timer);
  active.delete(id);
  sonner.dismiss(id);
}

export const ToastService = {
  notify({ type, title, message, duration, dismissible = true, action }: ToastOptions): string {
    const id = newId();
    const ms = duration ?? DEFAULT_DURATIONS[type];
    const entry: { type: ToastType; title: string; timer?: ReturnType<typeof setTimeout> } = { type, title };
    if (ms > 0) entry.timer = setTimeout(() => end(id), ms);
    active.set(id, entry);
    const urgent = type === "error";
    sonner[type](urgent ? asAlert(title) : title, {
      id,
      description: urgent && message ? asAlert(message) : message,
      duration: Infinity,
      dismissible,
      closeButton: dismissible,
      onDismiss: () => end(id),
      ...(action
        ? {
            action: {
              label: action.label,
              onClick: () => {
                end(id);
                action.onClick();
              },
            },
          }
        : {}),
    });
    return id;
  },
  success: (title: string, message?: string, duration?: number) => ToastService.notify({ type: "success", title, message, duration }),
  error: (title: string, message?: string, duration?: number) => ToastService.notify({ type: "error", title, message, duration }),
  warning: (title: string, message?: string, duration?: number) => ToastService.notify({ type: "warning", title, message, duration }),
  info: (title: string, message?: string, duration?: number) => ToastService.notify({ type: "info", title, message, duration }),
  dismiss: (id: string) => end(id),
  dismissAll() {
    for (const id of Array.from(active.keys())) end(id);
    sonner.dismiss();
  },
  // The toasts still shown, oldest first.
  active(): { id: string; type: ToastType; title: string }[] {
    return Array.from(active, ([id, t]) => ({ id, type: t.type, title: t.title }));
  },
};
