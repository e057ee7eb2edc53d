import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The page is served from the executable's own scheme and, in browser tests,
// from a loopback server: relative asset paths work under both.
export default defineConfig({
  base: "./",
  plugins: [react(), tailwindcss()],
  server: { port: 18012, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    // Everything is local; a preload polyfill would only add code.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2000,
    target: "es2022",
  },
  test: {
    projects: [
      {
        extends: true,
        test: { name: "unit", environment: "jsdom", include: ["src/**/*.test.ts", "src/**/*.test.tsx"] },
      },
      {
        test: {
          name: "browser",
          environment: "node",
          include: ["browser-tests/**/*.test.ts"],
          globalSetup: ["browser-tests/global-setup.ts"],
          testTimeout: 60_000,
          hookTimeout: 120_000,
          // A poll waits for what several native round trips bring about; on
          // a busy machine those take longer than the default second.
          expect: { poll: { timeout: 10_000 } },
        },
      },
    ],
  },
});
