#!/usr/bin/env node
// Builds the pages and reports what each page loads first and what loads on demand, in plain bytes
// and as brotli streams (the form the program embeds). Figures only: nothing passes or fails here.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { build } from "vite";

const pagesDir = resolve(import.meta.dirname, "..");
const outDir = mkdtempSync(join(tmpdir(), "chimewell-bench-"));

try {
  await build({
    configFile: join(pagesDir, "vite.config.ts"),
    root: pagesDir,
    logLevel: "silent",
    build: { outDir, emptyOutDir: true, manifest: "manifest.json" },
  });
  const manifest = JSON.parse(readFileSync(join(outDir, "manifest.json"), "utf8"));

  const size = (file) => {
    const bytes = readFileSync(join(outDir, file));
    const brotli = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
    return { plain: bytes.length, brotli };
  };

  // The files a chunk needs before it runs: itself, its static imports and their style sheets.
  const staticClosure = (key, seen = new Set()) => {
    const chunk = manifest[key];
    if (!chunk || seen.has(chunk.file)) return seen;
    seen.add(chunk.file);
    for (const css of chunk.css ?? []) seen.add(css);
    for (const imported of chunk.imports ?? []) staticClosure(imported, seen);
    return seen;
  };

  const rows = [];
  const onDemand = new Map();
  for (const [page, name] of [
    ["index.html", "panel page"],
    ["overlay.html", "overlay page"],
  ]) {
    const files = staticClosure(page);
    files.add(page);
    const total = [...files].map(size).reduce((a, b) => ({ plain: a.plain + b.plain, brotli: a.brotli + b.brotli }));
    rows.push([`${name}, first load (${files.size} files)`, total]);
    for (const key of files) {
      const entry = Object.entries(manifest).find(([, chunk]) => chunk.file === key)?.[1];
      for (const dynamic of entry?.dynamicImports ?? []) {
        for (const file of staticClosure(dynamic)) if (!files.has(file)) onDemand.set(file, size(file));
      }
    }
  }
  for (const [file, figures] of onDemand) rows.push([`on demand: ${file}`, figures]);
  const all = Object.values(manifest).flatMap((chunk) => [chunk.file, ...(chunk.css ?? [])]);
  const everything = [...new Set(all)].map(size).reduce((a, b) => ({ plain: a.plain + b.plain, brotli: a.brotli + b.brotli }));
  rows.push(["all scripts and style sheets", everything]);

  const width = Math.max(...rows.map(([label]) => label.length));
  console.log("pages bundle sizes (bytes, plain / brotli):");
  for (const [label, { plain, brotli }] of rows) {
    console.log(`  ${label.padEnd(width)}  ${String(plain).padStart(8)} / ${String(brotli).padStart(7)}`);
  }
} finally {
  rmSync(outDir, { recursive: true, force: true });
}
