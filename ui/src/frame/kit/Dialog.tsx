import { cva } from "class-variance-authority";
import { X } from "lucide-react";
import { AlertDialog as AlertPrimitive, Dialog as DialogPrimitive } from "radix-ui";
import { useRef, type ComponentProps, type KeyboardEvent, type ReactNode } from "react";
import { Button } from "./Button";
import { cn } from "./cn";
import { useCountWhileOpen } from "./counters";
import { rememberFocus, restoreFocus, type FocusMemory } from "./focus";
import { useIsNarrow } from "./hooks";

export function Dialog({ open, onOpenChange, children }: { open: boolean; onOpenChange?: (open: boolean) => void; children: ReactNode }) {
  useCountWhileOpen("dialog", open);
  return (
    <DialogPrimitive.Root open={open} onOpenChange={onOpenChange}>
      {children}
    </DialogPrimitive.Root>
  );
}

const contentVariants = cva("fixed z-[201] flex flex-col bg-surface text-text-primary border border-border-light shadow-float outline-none", {
  variants: {
    form: {
      // Anchored by its top edge, not its middle: a dialog whose content changes (a tab, a
      // format's extra row) grows or shrinks downwards, and its controls stay under the pointer.
      centered: "tb-dialog-top left-1/2 top-[10vh] -translate-x-1/2 w-[90vw] max-h-[80vh] rounded-lg",
      sheet: "tb-dialog-sheet inset-x-0 bottom-0 w-full max-h-[85vh] rounded-t-lg",
    },
    size: { small: "", medium: "", large: "" },
  },
  compoundVariants: [
    { form: "centered", size: "small", className: "max-w-[500px]" },
    { form: "centered", size: "medium", className: "max-w-[600px]" },
    { form: "centered", size: "large", className: "max-w-[800px]" },
  ],
  defaultVariants: { form: "centered", size: "medium" },
});

// Keeps the opener for the closing focus step.
function useFocusReturn() {
  const memory = useRef<FocusMemory | null>(null);
  return {
    onOpenAutoFocus: () => {
      memory.current = rememberFocus();
    },
    onCloseAutoFocus: (e: Event) => {
      if (memory.current && restoreFocus(memory.current)) e.preventDefault();
      memory.current = null;
    },
  };
}

const FIELD =
  "input:not([type=hidden],[type=checkbox],[type=radio],[type=range],[type=file],[type=button],[type=submit],[type=color]):not(:disabled,[readonly]), textarea:not(:disabled,[readonly])";

// Where a dialog opens its focus, so that Enter does what the dialog is for: the control it names
// with `data-initial-focus` (its primary action, or the first of its choices), else its first field
// with the text selected (typing replaces a proposed name). The library's choice, the first
// control, is the close button in most headers. A primary action is focused only where a dialog
// names it: in a choice that matters (a conflict, a data move) Enter must not pick one.
function initialFocus(content: HTMLElement): HTMLElement | null {
  return content.querySelector<HTMLElement>("[data-initial-focus]:not(:disabled)") ?? content.querySelector<HTMLInputElement | HTMLTextAreaElement>(FIELD);
}

// Ctrl+A outside a field selects nothing: the page's own select-all would select the board and
// the list behind the dialog.
function keepSelectAllInFields(e: KeyboardEvent<HTMLElement>): void {
  if (!(e.ctrlKey || e.metaKey) || e.altKey || e.key.toLowerCase() !== "a") return;
  const t = e.target as HTMLElement;
  if (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable) return;
  e.preventDefault();
}

export interface DialogContentProps extends ComponentProps<typeof DialogPrimitive.Content> {
  size?: "small" | "medium" | "large";
  variant?: "auto" | "default" | "bottom-sheet";
}

export function DialogContent({
  size = "medium",
  variant = "auto",
  className,
  children,
  onOpenAutoFocus,
  onCloseAutoFocus,
  onKeyDown,
  ...rest
}: DialogContentProps) {
  const narrow = useIsNarrow();
  const sheet = variant === "bottom-sheet" || (variant === "auto" && narrow);
  const focus = useFocusReturn();
  return (
    <DialogPrimitive.Portal>
      <DialogPrimitive.Overlay className="tb-overlay fixed inset-0 z-[200] bg-black/50" />
      <DialogPrimitive.Content
        data-form={sheet ? "bottom-sheet" : "centered"}
        className={cn(contentVariants({ form: sheet ? "sheet" : "centered", size }), className)}
        onOpenAutoFocus={(e) => {
          focus.onOpenAutoFocus();
          onOpenAutoFocus?.(e);
          if (e.defaultPrevented || !(e.currentTarget instanceof HTMLElement)) return;
          const target = initialFocus(e.currentTarget);
          if (!target) return;
          e.preventDefault();
          target.focus({ preventScroll: true });
          if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) target.select();
        }}
        onCloseAutoFocus={(e) => {
          onCloseAutoFocus?.(e);
          if (!e.defaultPrevented) focus.onCloseAutoFocus(e);
        }}
        onKeyDown={(e) => {
          onKeyDown?.(e);
          keepSelectAllInFields(e);
        }}
        {...rest}
      >
        {children}
      </DialogPrimitive.Content>
    </DialogPrimitive.Portal>
  );
}

export function DialogTitle({ size = "default", className, ...rest }: ComponentProps<typeof DialogPrimitive.Title> & { size?: "default" | "large" }) {
  return <DialogPrimitive.Title className={cn("font-display font-semibold", size === "large" ? "text-xl" : "text-lg", className)} {...rest} />;
}

export function DialogDescription({ className, ...rest }: ComponentProps<typeof DialogPrimitive.Description>) {
  return <DialogPrimitive.Description className={cn("text-sm text-text-secondary", className)} {...rest} />;
}

export function DialogClose({ label = "Close", className }: { label?: string; className?: string }) {
  return (
    <DialogPrimitive.Close asChild>
      <Button variant="ghost" size="icon" aria-label={label} className={className} icon={<X size={16} aria-hidden />} />
    </DialogPrimitive.Close>
  );
}

export function DialogHeader({ noBorder = false, className, children }: { noBorder?: boolean; className?: string; children: ReactNode }) {
  return <div className={cn("flex items-center justify-between gap-2 px-6 py-4", !noBorder && "border-b border-border-light", className)}>{children}</div>;
}

export function DialogBody({ className, children, ...rest }: ComponentProps<"div">) {
  return (
    <div className={cn("overflow-auto p-6", className)} {...rest}>
      {children}
    </div>
  );
}

export function DialogFooter({ align = "end", className, children }: { align?: "start" | "end" | "between"; className?: string; children: ReactNode }) {
  const justify = { start: "justify-start", end: "justify-end", between: "justify-between" }[align];
  return <div className={cn("flex items-center gap-2 border-t border-border-light px-6 py-4", justify, className)}>{children}</div>;
}

// Confirmations.
export function AlertDialog({ open, onOpenChange, children }: { open: boolean; onOpenChange?: (open: boolean) => void; children: ReactNode }) {
  useCountWhileOpen("dialog", open);
  return (
    <AlertPrimitive.Root open={open} onOpenChange={onOpenChange}>
      {children}
    </AlertPrimitive.Root>
  );
}

export function AlertDialogContent({ className, children, onKeyDown, ...rest }: ComponentProps<typeof AlertPrimitive.Content>) {
  return (
    <AlertPrimitive.Portal>
      <AlertPrimitive.Overlay className="tb-overlay fixed inset-0 z-[200] bg-black/50" />
      <AlertPrimitive.Content
        className={cn(
          "tb-dialog-centered fixed left-1/2 top-1/2 z-[201] w-[90vw] max-w-[450px] max-h-[calc(100vh-2rem)] -translate-x-1/2 -translate-y-1/2 overflow-auto rounded-lg border border-border-light bg-surface p-6 text-text-primary shadow-float",
          className,
        )}
        onKeyDown={(e) => {
          onKeyDown?.(e);
          keepSelectAllInFields(e);
        }}
        {...rest}
      >
        {children}
      </AlertPrimitive.Content>
    </AlertPrimitive.Portal>
  );
}

export const AlertDialogHeader = ({ children }: { children: ReactNode }) => <div className="mb-4 flex flex-col gap-2">{children}</div>;
export const AlertDialogTitle = (p: ComponentProps<typeof AlertPrimitive.Title>) => (
  <AlertPrimitive.Title className="font-display text-lg font-semibold" {...p} />
);
export const AlertDialogDescription = (p: ComponentProps<typeof AlertPrimitive.Description>) => (
  <AlertPrimitive.Description className="text-sm text-text-secondary" {...p} />
);
export const AlertDialogFooter = ({ children }: { children: ReactNode }) => <div className="flex flex-wrap justify-end gap-2">{children}</div>;
export function AlertDialogCancel({ children, ...rest }: ComponentProps<typeof Button>) {
  return (
    <AlertPrimitive.Cancel asChild>
      <Button variant="secondary" {...rest}>
        {children}
      </Button>
    </AlertPrimitive.Cancel>
  );
}
export function AlertDialogAction({ children, ...rest }: ComponentProps<typeof Button>) {
  return (
    <AlertPrimitive.Action asChild>
      <Button variant="primary" {...rest}>
        {children}
      </Button>
    </AlertPrimitive.Action>
  );
}
