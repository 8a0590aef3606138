// The toaster the toast service shows its toasts in, in the current theme, where they cover no
// control: on wide windows at the bottom right above the footer (the header's buttons and the
// toolbar run along the top), on narrow ones (the toolbar at the bottom, no footer) at the top
// right below the header.
import { AlertTriangle, CheckCircle2, Info, XCircle } from "lucide-react";
import { Toaster as SonnerToaster } from "sonner";
import { useAppStore } from "../stores/appStore";
import { useIsNarrow } from "./hooks";

const ICON = { size: 20 } as const;

const BELOW_HEADER = "calc(var(--header-height) + env(safe-area-inset-top, 0px) + 12px)";
const ABOVE_FOOTER = "calc(var(--footer-height) + env(safe-area-inset-bottom, 0px) + 12px)";

export function Toaster() {
  const theme = useAppStore((s) => s.theme);
  const narrow = useIsNarrow();
  return (
    <SonnerToaster
      position={narrow ? "top-right" : "bottom-right"}
      offset={narrow ? { top: BELOW_HEADER } : { bottom: ABOVE_FOOTER }}
      // Up to 600 px wide a toast spans the window.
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
