// The toaster the toast service shows its toasts in, in the current theme.
import { AlertTriangle, CheckCircle2, Info, XCircle } from "lucide-react";
import { Toaster as SonnerToaster } from "sonner";
import { useAppStore } from "../stores/appStore";

const ICON = { size: 20 } as const;

export function Toaster() {
  const theme = useAppStore((s) => s.theme);
  return (
    <SonnerToaster
      position="top-right"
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
