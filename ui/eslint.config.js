// Lint for the user interface: run by `npm run build` (and so by the CMake build) and by the test
// command. Besides the usual checks it keeps the layers in order and the import graph acyclic:
//
//   constants, bridge -> infra -> services -> components -> views -> App, MainLayout
//
// A layer may import the layers to its left; constants import nothing of ours. Components are the
// pages' parts and never look up at the pages.
import { defineConfig } from "eslint/config";
import js from "@eslint/js";
import tseslint from "typescript-eslint";
import { createNodeResolver, importX } from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";

// Each layer and the folders (globs under src/) above it. The files at the top of src/ (the entry,
// App, MainLayout and its state) are the top layer.
const folder = (name) => ({ name, glob: `${name}/**` });
const top = { name: "App and MainLayout", glob: "*.{ts,tsx}" };
const [bridge, infra, services, components, views] = ["bridge", "infra", "services", "components", "views"].map(folder);
const above = [
  [folder("constants"), [bridge, infra, services, components, views, top]],
  [bridge, [infra, services, components, views, top]],
  [infra, [services, components, views, top]],
  [services, [components, views, top]],
  [components, [views, top]],
  [views, [top]],
];
const layerZones = above.map(([layer, higher]) => ({
  target: `./src/${layer.glob}`,
  from: higher.map((h) => `./src/${h.glob}`),
  message: `${layer.name} sits below ${higher.map((h) => h.name).join(", ")}.`,
}));

export default defineConfig(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    plugins: { "import-x": importX, "react-hooks": reactHooks },
    settings: {
      "import-x/extensions": [".ts", ".tsx", ".js"],
      "import-x/resolver-next": [createNodeResolver({ extensions: [".ts", ".tsx", ".js", ".json"] })],
    },
    rules: {
      "import-x/no-cycle": ["error", { ignoreExternal: true }],
      "import-x/no-self-import": "error",
      "import-x/no-restricted-paths": ["error", { zones: layerZones }],
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      // Deliberate: a parameter named with a leading underscore is unused on purpose.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    // Fakes and stubs take whatever the code under test hands them.
    files: ["src/**/*.test.{ts,tsx}", "src/test/**"],
    rules: { "@typescript-eslint/no-explicit-any": "off" },
  },
  {
    // The program itself never reaches into the test helpers.
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/**/*.test.{ts,tsx}", "src/test/**"],
    rules: {
      "no-restricted-imports": ["error", { patterns: [{ group: ["**/test/*"], message: "Test helpers are for tests only." }] }],
    },
  },
);
