// Plain object on purpose: the build runs this config from the source tree while the tools live in
// the build folder's node_modules, so it must import nothing.
import { resolve } from "node:path";

const root = import.meta.dirname;

// The version is written once, in CMake's project(); the build hands it over.
const version = process.env.VELKOR_APP_VERSION;
if (!version) {
  throw new Error("VELKOR_APP_VERSION is not set: the pages are built by the CMake build");
}

export default {
  root,
  base: "./",
  cacheDir: process.env.VELKOR_UI_CACHE_DIR || resolve(root, "node_modules/.vite"),
  logLevel: "warn",
  define: { __VELKOR_VERSION__: JSON.stringify(version) },
  build: {
    outDir: process.env.VELKOR_UI_OUT_DIR || resolve(root, "dist"),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        setup: resolve(root, "index.html"),
        desktopConsent: resolve(root, "desktop-consent.html"),
        "native-workspace": resolve(root, "native-workspace.html"),
      },
    },
  },
};
