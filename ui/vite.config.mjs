// Plain object on purpose: the build runs this config from the source tree while the tools live in
// the build folder's node_modules, so it imports nothing but node's own modules.
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

// Not import.meta.dirname: Debian 12's Node.js (18) does not have it.
const root = dirname(fileURLToPath(import.meta.url));
const modules = process.env.VELKOR_UI_NODE_MODULES || resolve(root, "node_modules");

// The licence texts travel with the assets; no page links them.
const licences = {
  "licenses/inter-ofl.txt": resolve(modules, "@fontsource/inter/LICENSE"),
  "licenses/inter-tight-ofl.txt": resolve(modules, "@fontsource/inter-tight/LICENSE"),
  "licenses/pelmo-mit.txt": resolve(root, "licenses/pelmo-mit.txt"),
};

// The pages are built in two parts into one folder: the setup and consent pages, which share one
// module and style ("focus"), and the workspace page, whose main module carries everything it
// shares with them so that it loads no module of theirs. The workspace part runs second and keeps
// the first part's files.
const part = process.env.VELKOR_UI_PART || "pages";
if (part !== "pages" && part !== "workspace") {
  throw new Error(`VELKOR_UI_PART must be "pages" or "workspace", not "${part}"`);
}
const inputs =
  part === "pages"
    ? { setup: resolve(root, "index.html"), desktopConsent: resolve(root, "desktop-consent.html") }
    : { "native-workspace": resolve(root, "native-workspace.html") };

// One weight per family and subset: "inter-latin-400-normal.woff2" becomes "inter-latin-<tag>.woff2".
function assetName(info) {
  const name = info.names?.[0] ?? info.name ?? "";
  const font = /^(inter(?:-tight)?-latin(?:-ext)?)-\d+-normal\.woff2$/.exec(name);
  return font ? `assets/${font[1]}-[hash][extname]` : "assets/[name]-[hash][extname]";
}

// The fonts of the setup and consent pages' first paint, asked for ahead of their style sheet so that
// they are in when the first layout needs them: a font still loading then sends the browser to the
// system's fallback fonts, once per size and weight, which costs more than the paint itself.
const firstPaintFonts = ["inter-latin-400-normal.woff2", "inter-tight-latin-600-normal.woff2"];

function preloadFirstPaintFonts(html, bundle) {
  const links = firstPaintFonts.map((font) => {
    const asset = Object.values(bundle).find((item) => item.type === "asset" && (item.names ?? [item.name]).includes(font));
    if (!asset) throw new Error(`the first-paint font ${font} is not in the build`);
    return `<link rel="preload" as="font" type="font/woff2" crossorigin href="./${asset.fileName}">`;
  });
  const style = html.indexOf('<link rel="stylesheet"');
  if (style < 0) throw new Error("a page of the setup part has no style sheet");
  return `${html.slice(0, style)}${links.join("\n    ")}\n    ${html.slice(style)}`;
}

// The version is written once, in CMake's project(); the build hands it over.
const version = process.env.VELKOR_APP_VERSION;
if (!version) {
  throw new Error("VELKOR_APP_VERSION is not set: the pages are built by the CMake build");
}

// The connector-authorization service's origin is a build setting shared with the native side.
const connectorLinkOrigin = process.env.VELKOR_CONNECTOR_LINK_ORIGIN;
if (!connectorLinkOrigin) {
  throw new Error("VELKOR_CONNECTOR_LINK_ORIGIN is not set: the pages are built by the CMake build");
}

export default {
  root,
  base: "./",
  cacheDir: process.env.VELKOR_UI_CACHE_DIR || resolve(root, "node_modules/.vite"),
  logLevel: "warn",
  resolve: {
    alias: [{ find: /^@fontsource\//, replacement: `${modules}/@fontsource/` }],
  },
  plugins: [
    {
      name: "velkor-first-paint-fonts",
      transformIndexHtml: {
        order: "post",
        handler(html, context) {
          return part === "pages" && context.bundle ? preloadFirstPaintFonts(html, context.bundle) : html;
        },
      },
    },
    {
      name: "velkor-licences",
      generateBundle() {
        if (part !== "pages") return;
        for (const [fileName, source] of Object.entries(licences)) {
          this.emitFile({ type: "asset", fileName, source: readFileSync(source) });
        }
      },
    },
  ],
  define: {
    __VELKOR_VERSION__: JSON.stringify(version),
    __VELKOR_CONNECTOR_LINK_ORIGIN__: JSON.stringify(connectorLinkOrigin),
  },
  build: {
    outDir: process.env.VELKOR_UI_OUT_DIR || resolve(root, "dist"),
    emptyOutDir: part === "pages",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: inputs,
      output: {
        assetFileNames: assetName,
      },
    },
  },
};
