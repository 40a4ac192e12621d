import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { shellScripts } from "./shellScripts.js";

// The PNG pictures are drawn as SVG in src/assets and rendered by tools/render-pictures, yet
// imported as src/assets/<name>.png. The CMake build renders them into its own tree and names it
// in TESSALY_PICTURES_DIR; a bare vite or vitest renders them into node_modules/.cache first.
function pictures(): Plugin {
  const renderer = fileURLToPath(new URL("../tools/render-pictures", import.meta.url));
  return {
    name: "tessaly-pictures",
    config() {
      let dir = process.env.TESSALY_PICTURES_DIR;
      if (!dir) {
        dir = fileURLToPath(new URL("node_modules/.cache/pictures", import.meta.url));
        execFileSync(renderer, [dir], { stdio: "inherit" });
      }
      const find = /^.*\/assets\/(tessaly-icon|tick-mark)\.png$/;
      return { resolve: { alias: [{ find, replacement: `${dir}/$1.png` }] } };
    },
  };
}

export default defineConfig({
  plugins: [react(), pictures(), shellScripts()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Fonts and icons stay separate files: the host serves each asset by its path.
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        manualChunks(id: string) {
          if (id.includes("node_modules/react/") || id.includes("node_modules/scheduler/")) {
            return "react-vendor";
          }
          return undefined;
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    setupFiles: ["src/test/setup.ts"],
    // A loaded machine (parallel builds, the integration suites) can take seconds to set up
    // jsdom; the tests' own waits are bounded, so this only keeps load from failing them.
    testTimeout: 120_000,
  },
} as never);
