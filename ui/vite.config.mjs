// Plain object on purpose: the build runs this config from the source tree while the tools live in
// the build folder's node_modules, so it must import nothing.
import { resolve } from "node:path";

const root = import.meta.dirname;

export default {
  root,
  base: "./",
  cacheDir: process.env.VELKOR_UI_CACHE_DIR || resolve(root, "node_modules/.vite"),
  logLevel: "warn",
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
