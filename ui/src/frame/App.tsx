import { useEffect, useLayoutEffect } from "react";
import { APP_JOBS } from "./jobs";
import { Toaster } from "./kit/Toaster";
import { Shell } from "./shell/Shell";
import { OnboardingHost } from "./onboarding/OnboardingHost";
import { CollabHost } from "../collab/CollabHost";
import { TestSurface, noteFirstPaint, noteUsableBoardList } from "./testing";

export function App() {
  useEffect(() => {
    // Effects may run twice under the development checks; every job answers its own stop.
    const stops = APP_JOBS.map((job) => job.start());
    return () => stops.forEach((stop) => stop?.());
  }, []);
  useLayoutEffect(() => {
    noteFirstPaint();
    noteUsableBoardList();
  }, []);
  return (
    <>
      <Shell />
      <OnboardingHost />
      <CollabHost />
      <Toaster />
      <TestSurface />
    </>
  );
}
