// The application's version for the sidebar footer and feedback reports, read once per page.
import { useEffect, useState } from "react";
import { invokePlugin } from "../../platform/bridge";

// undefined while unknown, null when it could not be read.
let version: Promise<string | null> | null = null;

export function readAppVersion(): Promise<string | null> {
  version ??= invokePlugin("plugin:app|version").then(
    (v) => (v.trim() ? v.trim() : null),
    (e) => {
      console.error("Failed to get app version:", e);
      return null;
    },
  );
  return version;
}

// An unreadable version shows as "v?", never as a made-up number.
export function appVersionText(v: string | null | undefined): string {
  if (v === undefined) return "v...";
  if (v === null) return "v?";
  return v.startsWith("v") ? v : "v" + v;
}

export function useAppVersion(): string | null | undefined {
  const [v, setV] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    void readAppVersion().then((r) => live && setV(r));
    return () => {
      live = false;
    };
  }, []);
  return v;
}
