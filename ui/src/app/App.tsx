import { useEffect, useLayoutEffect, useState } from "react";
import { boardStore } from "../board/boardStore";
import { createEditor } from "../board/editor";
import { EditorProvider } from "../board/EditorProvider";
import { Toaster } from "../frame/kit/Toaster";
import { Shell } from "./Shell";
import { OnboardingHost } from "../frame/onboarding/OnboardingHost";
import { CollabHost } from "../collab/CollabHost";
import { TestSurface, markFirstPaint, markUsableBoardList } from "./automation";
import { beginAfterBoardList } from "./later";
import { APP_JOBS, PageSlots } from "./wiring";

export function App() {
  // The page shows one board at a time, so one editor over the board store serves every view of it.
  const [editor] = useState(() => createEditor(boardStore));
  useEffect(() => {
    // Effects may run twice under the development checks; every job answers its own stop.
    const stops = APP_JOBS.map((job) => job.start({ editor }));
    return () => stops.forEach((stop) => stop?.());
  }, [editor]);
  useLayoutEffect(() => {
    markFirstPaint();
    markUsableBoardList();
    beginAfterBoardList();
  }, []);
  return (
    <EditorProvider editor={editor}>
      <PageSlots>
        <Shell />
        <OnboardingHost />
        <CollabHost />
        <Toaster />
        <TestSurface />
      </PageSlots>
    </EditorProvider>
  );
}
