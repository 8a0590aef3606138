import { useEffect, useLayoutEffect } from "react";
import { APP_JOBS } from "../frame/jobs";
import { Toaster } from "../frame/kit/Toaster";
import { Shell } from "./Shell";
import { OnboardingHost } from "../frame/onboarding/OnboardingHost";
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
