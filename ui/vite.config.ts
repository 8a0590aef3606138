import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";

// The packed front end is served from memory under the application's own scheme, so asset paths
// are relative and no module preloading polyfill (an inline script) is emitted.
export default defineConfig({
  base: "./",
  plugins: [tailwindcss()],
  esbuild: { jsx: "automatic" },
  // The PureRef reader's worker loads its SQLite engine as a separate chunk.
  worker: { format: "es" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      // The component library marks its modules for server rendering; that means nothing here.
      onwarn(warning, warn) {
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
    },
  },
  test: {
    globals: true,
    environment: "node",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // A hang guard, not a speed check: dialogs rendered in jsdom on a loaded two-core machine take seconds.
    testTimeout: 15_000,
    // Starts the stand-in backend only when there are cloud tests and none is running.
    globalSetup: ["./test-support/devbackend.ts"],
  },
});
