// Screens the first screen does not show (settings tabs, the sharing, history and team dialogs)
// come in chunks of their own, so the first screen's bundle parses and runs only what it shows.
// Each chunk is asked for when the composition root asks for the later parts (once the board list
// has been painted); a page that never holds them back (a unit test's) asks at the first render.
// Until the chunk has come the screen renders nothing, after that it renders at once.
import { createElement, useEffect, useSyncExternalStore, type ComponentType } from "react";

const loaders: (() => Promise<unknown>)[] = [];
// While held, a first render does not ask: the first screen's frame is not shared with the chunks.
let held = false;

export function laterScreen<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  let loaded: ComponentType<P> | null = null;
  let asked: Promise<unknown> | null = null;
  const listeners = new Set<() => void>();
  const ask = () =>
    (asked ??= load().then(
      (screen) => {
        loaded = screen;
        listeners.forEach((l) => l());
      },
      (e: unknown) => console.error("[laterScreen] A screen's chunk failed to load:", e),
    ));
  loaders.push(ask);
  const subscribe = (l: () => void) => {
    listeners.add(l);
    return () => void listeners.delete(l);
  };
  function LaterScreen(props: P) {
    const Screen = useSyncExternalStore(subscribe, () => loaded);
    useEffect(() => {
      if (!loaded && !held) void ask();
    }, []);
    return Screen ? createElement(Screen, props) : null;
  }
  return LaterScreen;
}

// The composition root holds the chunks back until the first screen has been painted.
export function holdLaterScreens(): void {
  held = true;
}

// Asks for every later screen's chunk (each once).
export function loadLaterScreens(): Promise<unknown> {
  held = false;
  return Promise.all(loaders.map((ask) => ask()));
}
