import { DropdownMenu as MenuPrimitive } from "radix-ui";
import { createContext, useContext, useRef, useState, type ComponentProps, type ReactNode } from "react";
import { cn } from "./cn";
import { useCountWhileOpen } from "./counters";
import { setPendingFocusReturn } from "./focus";

// An item's action waits for the menu's close-focus step, so a dialog it opens comes after the
// menu has closed and gets the menu's trigger as its focus return. Each open menu holds its own
// (a list of rows with menus renders many, and any of them may render after the open one).
type Deferred = { run: (() => void) | null; trigger: HTMLElement | null };
const DeferredContext = createContext<Deferred | null>(null);

// Not modal: a modal menu marks the rest of the window hidden from assistive technology while its
// controls stay focusable behind it; a press outside closes the menu either way.
export function DropdownMenu({ children, open: openProp, onOpenChange, modal = false, ...rest }: ComponentProps<typeof MenuPrimitive.Root>) {
  const [openState, setOpenState] = useState(false);
  const open = openProp ?? openState;
  useCountWhileOpen("menu", open);
  return (
    <MenuPrimitive.Root
      open={open}
      modal={modal}
      onOpenChange={(o) => {
        setOpenState(o);
        onOpenChange?.(o);
      }}
      {...rest}
    >
      {children}
    </MenuPrimitive.Root>
  );
}

export const DropdownMenuTrigger = MenuPrimitive.Trigger;

export function DropdownMenuContent({ className, sideOffset = 4, onCloseAutoFocus, children, ...rest }: ComponentProps<typeof MenuPrimitive.Content>) {
  const deferred = useRef<Deferred>({ run: null, trigger: null });
  return (
    <DeferredContext.Provider value={deferred.current}>
      <MenuPrimitive.Portal>
        <MenuPrimitive.Content
          sideOffset={sideOffset}
          collisionPadding={8}
          className={cn(
            "tb-popper z-[100] min-w-[8rem] max-h-[var(--radix-dropdown-menu-content-available-height)] overflow-auto rounded-md border border-border-medium bg-surface-elevated p-1 text-text-primary shadow-float",
            className,
          )}
          onCloseAutoFocus={(e) => {
            const d = deferred.current;
            if (d.run) {
              e.preventDefault();
              const run = d.run;
              d.run = null;
              setPendingFocusReturn(d.trigger);
              run();
              return;
            }
            onCloseAutoFocus?.(e);
          }}
          {...rest}
        >
          {children}
        </MenuPrimitive.Content>
      </MenuPrimitive.Portal>
    </DeferredContext.Provider>
  );
}

export interface DropdownMenuItemProps extends Omit<ComponentProps<typeof MenuPrimitive.Item>, "onSelect"> {
  variant?: "default" | "destructive";
  onSelect?: () => void;
  // Opens a dialog: runs once the menu has closed.
  opensDialog?: boolean;
  children: ReactNode;
}

export function DropdownMenuItem({ variant = "default", onSelect, opensDialog = false, className, ...rest }: DropdownMenuItemProps) {
  const deferred = useContext(DeferredContext);
  return (
    <MenuPrimitive.Item
      className={cn(
        "flex cursor-default select-none items-center gap-2 rounded-sm px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-hover-overlay data-[disabled]:pointer-events-none data-[disabled]:opacity-50",
        variant === "destructive" && "text-error",
        className,
      )}
      onSelect={(e) => {
        if (!onSelect) return;
        if (opensDialog && deferred) {
          const menu = (e.currentTarget as HTMLElement).closest('[role="menu"]');
          const id = menu?.getAttribute("aria-labelledby");
          deferred.trigger = id ? document.getElementById(id) : null;
          deferred.run = onSelect;
        } else {
          onSelect();
        }
      }}
      {...rest}
    />
  );
}

export const DropdownMenuSeparator = () => <MenuPrimitive.Separator className="my-1 h-px bg-border-light" />;
