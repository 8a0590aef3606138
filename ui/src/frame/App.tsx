import { useEffect, useLayoutEffect } from "react";
import { APP_JOBS } from "./jobs";
import { Toaster } from "./kit/toast";
import { TestSurface, noteFirstPaint } from "./testing";

export function App() {
  useEffect(() => {
    // Effects may run twice under the development checks; every job answers its own stop.
    const stops = APP_JOBS.map((job) => job.start());
    return () => stops.forEach((stop) => stop?.());
  }, []);
  useLayoutEffect(() => noteFirstPaint(), []);
  return (
    <div className="flex h-full w-full flex-col bg-canvas text-text-primary">
      <main className="flex flex-1 items-center justify-center">
        <h1 className="font-display text-3xl font-semibold tracking-tight">Tobrel</h1>
      </main>
      <Toaster />
      <TestSurface />
    </div>
  );
}
