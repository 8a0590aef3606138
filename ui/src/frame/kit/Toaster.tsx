// The toaster the toast service shows its toasts in, in the current theme, at the top right below
// the header (clear of its buttons).
import { AlertTriangle, CheckCircle2, Info, XCircle } from "lucide-react";
import { Toaster as SonnerToaster } from "sonner";
import { useAppStore } from "../stores/appStore";

const ICON = { size: 20 } as const;

// Below the header, on wide windows and on narrow ones (where a toast spans the width).
const BELOW_HEADER = "calc(var(--header-height) + env(safe-area-inset-top, 0px) + 12px)";

export function Toaster() {
  const theme = useAppStore((s) => s.theme);
  return (
    <SonnerToaster
      position="top-right"
      offset={{ top: BELOW_HEADER }}
      mobileOffset={{ top: BELOW_HEADER }}
      theme={theme}
      style={{ zIndex: 400 }}
      icons={{
        success: <CheckCircle2 {...ICON} color="var(--success)" aria-hidden />,
        error: <XCircle {...ICON} color="var(--error)" aria-hidden />,
        warning: <AlertTriangle {...ICON} color="var(--warning)" aria-hidden />,
        info: <Info {...ICON} color="var(--info)" aria-hidden />,
      }}
      toastOptions={{
        classNames: {
          toast: "!text-text-primary !border !font-body",
          success: "!bg-success-light !border-success",
          error: "!bg-error-light !border-error",
          warning: "!bg-warning-light !border-warning",
          info: "!bg-info-light !border-info",
          description: "!text-text-secondary",
        },
      }}
    />
  );
}
