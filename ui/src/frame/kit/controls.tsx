// The smaller controls of the kit, on the component library's primitives.
import { cva } from "class-variance-authority";
import { Check, ChevronDown } from "lucide-react";
import {
  Label as LabelPrimitive,
  RadioGroup as RadioPrimitive,
  Select as SelectPrimitive,
  Separator as SeparatorPrimitive,
  Slider as SliderPrimitive,
  Switch as SwitchPrimitive,
  Tooltip as TooltipPrimitive,
} from "radix-ui";
import { forwardRef, useEffect, useRef, useState, type ComponentProps, type InputHTMLAttributes, type ReactNode } from "react";
import { cn } from "./cn";

// Select
export const Select = SelectPrimitive.Root;
export const SelectValue = SelectPrimitive.Value;
export function SelectTrigger({ className, children, invalid, ...rest }: ComponentProps<typeof SelectPrimitive.Trigger> & { invalid?: boolean }) {
  return (
    <SelectPrimitive.Trigger
      aria-invalid={invalid || undefined}
      className={cn(
        "flex w-full items-center justify-between gap-2 rounded-md border border-border-control bg-transparent px-3 py-1.5 text-sm text-text-primary",
        invalid && "border-error",
        className,
      )}
      {...rest}
    >
      {children}
      <SelectPrimitive.Icon>
        <ChevronDown size={16} aria-hidden />
      </SelectPrimitive.Icon>
    </SelectPrimitive.Trigger>
  );
}
export function SelectContent({ className, children, ...rest }: ComponentProps<typeof SelectPrimitive.Content>) {
  return (
    <SelectPrimitive.Portal>
      <SelectPrimitive.Content
        position="popper"
        sideOffset={4}
        className={cn(
          "tb-popper z-[250] max-h-[300px] min-w-[var(--radix-select-trigger-width)] overflow-hidden rounded-md border border-border-medium bg-surface-elevated text-text-primary shadow-float",
          className,
        )}
        {...rest}
      >
        <SelectPrimitive.Viewport className="p-1">{children}</SelectPrimitive.Viewport>
      </SelectPrimitive.Content>
    </SelectPrimitive.Portal>
  );
}
export function SelectItem({ className, children, ...rest }: ComponentProps<typeof SelectPrimitive.Item>) {
  return (
    <SelectPrimitive.Item
      className={cn(
        "relative flex cursor-default select-none items-center rounded-sm py-1.5 pl-7 pr-2 text-sm outline-none data-[highlighted]:bg-hover-overlay",
        className,
      )}
      {...rest}
    >
      <SelectPrimitive.ItemIndicator className="absolute left-2">
        <Check size={14} aria-hidden />
      </SelectPrimitive.ItemIndicator>
      <SelectPrimitive.ItemText>{children}</SelectPrimitive.ItemText>
    </SelectPrimitive.Item>
  );
}

// Input
const inputVariants = cva("w-full rounded-md text-text-primary placeholder:text-text-tertiary outline-none", {
  variants: {
    size: { sm: "px-2 py-1 text-xs", md: "px-3 py-1.5 text-sm", lg: "px-4 py-2 text-base" },
    variant: {
      default: "border border-border-control bg-transparent focus:border-primary",
      inline: "border border-transparent bg-transparent focus:border-border-control",
      ghost: "border-0 bg-transparent",
    },
    hasError: { true: "!border-error" },
  },
  defaultVariants: { size: "md", variant: "default" },
});
export interface InputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "size"> {
  size?: "sm" | "md" | "lg";
  variant?: "default" | "inline" | "ghost";
  hasError?: boolean;
}
export const Input = forwardRef<HTMLInputElement, InputProps>(function Input({ size, variant, hasError, className, ...rest }, ref) {
  return <input ref={ref} aria-invalid={hasError || undefined} className={cn(inputVariants({ size, variant, hasError }), className)} {...rest} />;
});

export const Label = ({ className, ...rest }: ComponentProps<typeof LabelPrimitive.Root>) => (
  <LabelPrimitive.Root className={cn("text-sm font-medium text-text-primary", className)} {...rest} />
);

// Switch
const SWITCH = {
  sm: ["h-4 w-7", "h-3 w-3 data-[state=checked]:translate-x-3"],
  md: ["h-5 w-9", "h-4 w-4 data-[state=checked]:translate-x-4"],
  lg: ["h-6 w-11", "h-5 w-5 data-[state=checked]:translate-x-5"],
} as const;
export function Switch({ size = "md", className, ...rest }: ComponentProps<typeof SwitchPrimitive.Root> & { size?: "sm" | "md" | "lg" }) {
  return (
    <SwitchPrimitive.Root
      className={cn(
        "inline-flex shrink-0 items-center rounded-full bg-border-medium p-0.5 transition-colors data-[state=checked]:bg-primary",
        SWITCH[size][0],
        className,
      )}
      {...rest}
    >
      <SwitchPrimitive.Thumb className={cn("block rounded-full bg-white shadow transition-transform", SWITCH[size][1])} />
    </SwitchPrimitive.Root>
  );
}

// Slider. The thumb is what takes focus and carries role="slider", so the name given to the
// slider goes on the thumb, not on the root around it.
export function Slider({
  className,
  min = 0,
  max = 100,
  step = 1,
  orientation = "horizontal",
  "aria-label": label,
  "aria-labelledby": labelledBy,
  thumbTabIndex,
  ...rest
}: ComponentProps<typeof SliderPrimitive.Root> & { thumbTabIndex?: number }) {
  const values = rest.value ?? rest.defaultValue ?? [min];
  return (
    <SliderPrimitive.Root
      min={min}
      max={max}
      step={step}
      orientation={orientation}
      className={cn("relative flex touch-none select-none items-center", orientation === "vertical" ? "h-full w-5 flex-col" : "h-5 w-full", className)}
      {...rest}
    >
      <SliderPrimitive.Track className={cn("relative grow overflow-hidden rounded-full bg-border-medium", orientation === "vertical" ? "w-1" : "h-1")}>
        <SliderPrimitive.Range className="absolute h-full bg-primary" />
      </SliderPrimitive.Track>
      {values.map((_, i) => (
        <SliderPrimitive.Thumb
          key={i}
          aria-label={label}
          aria-labelledby={labelledBy}
          {...(thumbTabIndex !== undefined && { tabIndex: thumbTabIndex })}
          className="block h-4 w-4 rounded-full border-2 border-primary bg-surface-elevated"
        />
      ))}
    </SliderPrimitive.Root>
  );
}

// Radio group
export function RadioGroup({ className, orientation = "vertical", loop = true, ...rest }: ComponentProps<typeof RadioPrimitive.Root>) {
  return (
    <RadioPrimitive.Root orientation={orientation} loop={loop} className={cn("flex gap-2", orientation === "vertical" && "flex-col", className)} {...rest} />
  );
}
export function RadioGroupItem({ label, id, className, ...rest }: ComponentProps<typeof RadioPrimitive.Item> & { label?: ReactNode }) {
  return (
    <div className="flex items-center gap-2">
      <RadioPrimitive.Item id={id} className={cn("h-4 w-4 rounded-full border border-border-control", className)} {...rest}>
        <RadioPrimitive.Indicator className="flex h-full w-full items-center justify-center after:block after:h-2 after:w-2 after:rounded-full after:bg-primary" />
      </RadioPrimitive.Item>
      {label !== undefined && <Label htmlFor={id}>{label}</Label>}
    </div>
  );
}

export function Separator({ orientation = "horizontal", decorative = true, className }: ComponentProps<typeof SeparatorPrimitive.Root>) {
  return (
    <SeparatorPrimitive.Root
      orientation={orientation}
      decorative={decorative}
      className={cn("shrink-0 bg-border-light", orientation === "vertical" ? "h-full w-px" : "h-px w-full", className)}
    />
  );
}

// Tooltip. A tip stays while the pointer is on its way to it (it can be read and hovered), but goes
// as soon as the pointer is over another control: kept for the path to the tip, it stood over the
// neighbouring controls the pointer went to instead.
const CONTROL = 'button, a[href], input, select, textarea, [role="button"], [role="tab"], [role="menuitem"], [tabindex]';
// The control of an open tip is the one it describes.
const describedByATip = (control: Element) => {
  const id = control.getAttribute("aria-describedby");
  return !!id && !!document.getElementById(id)?.closest("[data-radix-popper-content-wrapper]");
};

export function Tooltip({ children, delayDuration = 200, open: openProp, defaultOpen, onOpenChange, ...rest }: ComponentProps<typeof TooltipPrimitive.Root>) {
  const [ownOpen, setOwnOpen] = useState(defaultOpen ?? false);
  const open = openProp ?? ownOpen;
  const change = useRef<(o: boolean) => void>(() => {});
  change.current = (o: boolean) => {
    setOwnOpen(o);
    onOpenChange?.(o);
  };
  useEffect(() => {
    if (!open) return;
    const over = (e: PointerEvent) => {
      const t = e.target instanceof Element ? e.target : null;
      if (!t || t.closest("[data-radix-popper-content-wrapper]")) return;
      const control = t.closest(CONTROL);
      if (control && !describedByATip(control)) change.current(false);
    };
    document.addEventListener("pointerover", over, true);
    return () => document.removeEventListener("pointerover", over, true);
  }, [open]);
  return (
    <TooltipPrimitive.Provider delayDuration={delayDuration}>
      <TooltipPrimitive.Root open={open} onOpenChange={(o) => change.current(o)} {...rest}>
        {children}
      </TooltipPrimitive.Root>
    </TooltipPrimitive.Provider>
  );
}
// Focus that comes back to a control (a dialog or menu closing, a click) shows no tooltip; focus
// reached with the keyboard does.
function keyboardFocus(el: Element): boolean {
  try {
    return el.matches(":focus-visible");
  } catch {
    return true;
  }
}
export function TooltipTrigger({ onFocus, ...rest }: ComponentProps<typeof TooltipPrimitive.Trigger>) {
  return (
    <TooltipPrimitive.Trigger
      {...rest}
      onFocus={(e) => {
        onFocus?.(e);
        if (!keyboardFocus(e.currentTarget)) e.preventDefault();
      }}
    />
  );
}
export function TooltipContent({ className, sideOffset = 4, ...rest }: ComponentProps<typeof TooltipPrimitive.Content>) {
  return (
    <TooltipPrimitive.Portal>
      <TooltipPrimitive.Content
        sideOffset={sideOffset}
        className={cn("tb-popper z-[300] rounded-md bg-text-primary px-2 py-1 text-xs text-text-inverse shadow-float", className)}
        {...rest}
      />
    </TooltipPrimitive.Portal>
  );
}

// Key caps
const kbd = cva("inline-flex items-center justify-center rounded border font-mono", {
  variants: {
    variant: { default: "border-border-medium bg-canvas-secondary text-text-secondary", outline: "border-border-control bg-transparent text-text-secondary" },
    size: { sm: "min-w-4 px-1 text-[10px]", md: "min-w-5 px-1.5 text-xs", lg: "min-w-6 px-2 text-sm" },
  },
  defaultVariants: { variant: "default", size: "md" },
});
export function Kbd({
  variant,
  size,
  className,
  children,
}: {
  variant?: "default" | "outline";
  size?: "sm" | "md" | "lg";
  className?: string;
  children: ReactNode;
}) {
  return <kbd className={cn(kbd({ variant, size }), className)}>{children}</kbd>;
}
