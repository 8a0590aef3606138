import { createContext, useContext, type ReactNode } from "react";
import type { PlatformAdapters } from "./adapters";

const AdapterContext = createContext<PlatformAdapters | null>(null);

export function AdapterProvider({ adapters, children }: { adapters: PlatformAdapters; children: ReactNode }) {
  return <AdapterContext.Provider value={adapters}>{children}</AdapterContext.Provider>;
}

export function useAdapters(): PlatformAdapters {
  const adapters = useContext(AdapterContext);
  if (!adapters) {
    throw new Error("useAdapters must be used within AdapterProvider. Make sure your component is wrapped with <AdapterProvider adapters={...}>.");
  }
  return adapters;
}
