#!/usr/bin/env node
// Fails when the pages' modules import each other in a loop. Type imports and on-demand imports
// count too: a loop of types is still two modules that cannot be read apart, and a module loaded on
// demand that imports its loader back ties the two together all the same. Shapes two modules share
// go to a types-only file of their own (as `shared/bridgeTypes.ts`).
//
// Usage: node tools/import-cycles.mjs [folder…]   (default: src and tests)
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";

const pagesDir = resolve(import.meta.dirname, "..");
const roots = (process.argv.length > 2 ? process.argv.slice(2) : ["src", "tests"]).map((root) => resolve(pagesDir, root));
const SOURCE = /\.(ts|tsx)$/;

function sourceFiles(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === "node_modules" ? [] : sourceFiles(path);
    return SOURCE.test(name) ? [path] : [];
  });
}

// `… from "x"` (imports and re-exports, on one line or many), `import "x"` and `import("x")`.
const SPECIFIERS = [/\bfrom\s*["']([^"']+)["']/g, /\bimport\s*["']([^"']+)["']/g, /\bimport\s*\(\s*["']([^"']+)["']\s*\)/g];

/** The source file a relative specifier names, or null for a package or a file of another kind. */
function resolveSpecifier(from, specifier) {
  if (!specifier.startsWith(".")) return null;
  const base = resolve(dirname(from), specifier);
  const candidates = [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")];
  return candidates.find((path) => SOURCE.test(path) && existsSync(path) && statSync(path).isFile()) ?? null;
}

function importsOf(file) {
  const text = readFileSync(file, "utf8");
  const found = new Set();
  for (const pattern of SPECIFIERS) {
    for (const match of text.matchAll(pattern)) {
      const target = resolveSpecifier(file, match[1]);
      if (target) found.add(target);
    }
  }
  return [...found].sort();
}

const files = roots
  .filter((root) => existsSync(root))
  .flatMap(sourceFiles)
  .sort();
const graph = new Map(files.map((file) => [file, importsOf(file)]));

// Depth-first search; a module met again while still on the path closes a loop.
const ON_PATH = 1;
const DONE = 2;
const state = new Map();
const path = [];
const loops = [];

function visit(file) {
  state.set(file, ON_PATH);
  path.push(file);
  for (const next of graph.get(file) ?? importsOf(file)) {
    if (!graph.has(next)) graph.set(next, importsOf(next));
    if (state.get(next) === ON_PATH) loops.push([...path.slice(path.indexOf(next)), next]);
    else if (state.get(next) !== DONE) visit(next);
  }
  path.pop();
  state.set(file, DONE);
}

for (const file of files) if (!state.has(file)) visit(file);

if (loops.length > 0) {
  console.error(`import-cycles: ${loops.length} import loop(s):`);
  for (const loop of loops) console.error(`  ${loop.map((file) => relative(pagesDir, file)).join(" → ")}`);
  process.exit(1);
}
console.log(`import-cycles: no import loops among ${graph.size} modules`);
