import { cva, type VariantProps } from "class-variance-authority";
import { Loader2 } from "lucide-react";
import { forwardRef, type ButtonHTMLAttributes, type ReactNode } from "react";
import { cn } from "./cn";

export const buttonVariants = cva(
  "inline-flex items-center justify-center gap-2 rounded-md font-medium whitespace-nowrap transition-colors disabled:opacity-50 disabled:pointer-events-none",
  {
    variants: {
      variant: {
        default: "bg-transparent border border-border-control text-text-primary hover:bg-hover-overlay",
        primary: "bg-primary text-text-inverse hover:bg-primary-hover active:bg-primary-active",
        secondary: "bg-transparent border border-border-control text-text-primary hover:bg-hover-overlay",
        destructive: "bg-error text-text-inverse hover:bg-error-hover",
        ghost: "bg-transparent text-text-primary hover:bg-hover-overlay",
        outline: "bg-transparent border border-border-control text-text-primary hover:bg-hover-overlay",
      },
      size: {
        sm: "px-2 py-1 text-xs",
        md: "px-3 py-1.5 text-sm",
        lg: "px-4 py-2 text-base",
        icon: "h-8 w-8 p-0",
      },
      fullWidth: { true: "w-full" },
    },
    defaultVariants: { variant: "default", size: "md" },
  },
);

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement>, VariantProps<typeof buttonVariants> {
  loading?: boolean;
  icon?: ReactNode;
  iconPosition?: "left" | "right";
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant, size, fullWidth, loading = false, icon, iconPosition = "left", type = "button", disabled, className, children, ...rest },
  ref,
) {
  const left = loading ? <Loader2 size={16} className="tb-spin" aria-hidden /> : iconPosition === "left" ? icon : null;
  return (
    <button
      ref={ref}
      type={type}
      disabled={disabled || loading}
      aria-busy={loading || undefined}
      className={cn(buttonVariants({ variant, size, fullWidth }), loading && "cursor-wait", className)}
      {...rest}
    >
      {left}
      {children}
      {!loading && iconPosition === "right" ? icon : null}
    </button>
  );
});
