// Puts the playground together in one folder of static files:
//   node build.mjs --out DIR --wasm DIR --words FILE --examples DIR
// --wasm is the folder with the assembler (korven-web.mjs and .wasm) and the machine
// (korven-machine.mjs and .wasm), --words the JSON that
// korven-words prints (the core's own word lists), --examples the shipped programs. Every file
// the page loads comes from this repository or from an npm package pinned in package-lock.json;
// licences.txt lists the packages that are served and gives their licences.
import { build } from "esbuild";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

const here = path.dirname(fileURLToPath(import.meta.url));
const { values: args } = parseArgs({
  options: {
    out: { type: "string" },
    wasm: { type: "string" },
    words: { type: "string" },
    examples: { type: "string" },
  },
});
for (const name of ["out", "wasm", "words", "examples"]) {
  if (!args[name]) throw new Error(`build.mjs: --${name} is missing`);
}

const out = path.resolve(args.out);
fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(out, { recursive: true });

const words = JSON.parse(fs.readFileSync(args.words, "utf8"));
for (const list of ["mnemonics", "registers", "keywords", "directives"]) {
  if (!Array.isArray(words[list]) || words[list].length === 0) {
    throw new Error(`build.mjs: ${args.words} has no list "${list}"`);
  }
}

// The examples, each with the input it is meant to read (NAME.in), in the menu's order.
const examples = {};
for (const file of fs.readdirSync(args.examples).filter((f) => f.endsWith(".asm")).sort()) {
  const input = path.join(args.examples, file.replace(/\.asm$/, ".in"));
  examples[file] = {
    source: fs.readFileSync(path.join(args.examples, file), "utf8"),
    input: fs.existsSync(input) ? fs.readFileSync(input, "utf8") : "",
  };
}

const common = {
  bundle: true,
  format: "esm",
  target: "es2022",
  minify: true,
  legalComments: "none",
  metafile: true,
  logLevel: "warning",
};
const page = await build({
  ...common,
  entryPoints: [path.join(here, "src/main.js")],
  outfile: path.join(out, "app.js"),
  define: { KORVEN_WORDS: JSON.stringify(words), KORVEN_EXAMPLES: JSON.stringify(examples) },
});
await build({
  ...common,
  entryPoints: [path.join(here, "src/assembler-worker.js")],
  outfile: path.join(out, "worker.js"),
  external: ["./korven-web.mjs"],
});
await build({
  ...common,
  entryPoints: [path.join(here, "src/machine-worker.js")],
  outfile: path.join(out, "machine-worker.js"),
  external: ["./korven-machine.mjs"],
});

for (const file of ["index.html", "style.css", "favicon.svg"]) {
  fs.copyFileSync(path.join(here, "src", file), path.join(out, file));
}
for (const file of ["korven-web.mjs", "korven-web.wasm", "korven-machine.mjs", "korven-machine.wasm"]) {
  fs.copyFileSync(path.join(args.wasm, file), path.join(out, file));
}

// The licences of the packages whose code the page serves.
const packages = new Set();
for (const input of Object.keys(page.metafile.inputs)) {
  const m = input.match(/node_modules\/((?:@[^/]+\/)?[^/]+)\//);
  if (m) packages.add(m[1]);
}
const notices = [
  "The KORVEN playground serves code from these npm packages, each under its own licence.",
  "",
];
for (const name of [...packages].sort()) {
  const dir = path.join(here, "node_modules", name);
  const meta = JSON.parse(fs.readFileSync(path.join(dir, "package.json"), "utf8"));
  const repository = typeof meta.repository === "string" ? meta.repository : meta.repository?.url;
  notices.push("=".repeat(78), `${name} ${meta.version} (${meta.license})`);
  if (repository) notices.push(`source: ${repository}`);
  notices.push("=".repeat(78));
  const licence = fs.readdirSync(dir).find((f) => /^(licen[cs]e|copying)/i.test(f));
  notices.push(licence ? fs.readFileSync(path.join(dir, licence), "utf8").trim() : "(no licence file)", "");
}
fs.writeFileSync(path.join(out, "licences.txt"), notices.join("\n"));
// The service worker keeps every file above, under a name that changes with any of them.
const files = fs.readdirSync(out).sort();
const version = crypto.createHash("sha256");
for (const file of files) version.update(file).update(fs.readFileSync(path.join(out, file)));
await build({
  ...common,
  entryPoints: [path.join(here, "src/sw.js")],
  outfile: path.join(out, "sw.js"),
  format: "iife",
  define: {
    KORVEN_FILES: JSON.stringify(["./", ...files]),
    KORVEN_VERSION: JSON.stringify(version.digest("hex").slice(0, 16)),
  },
});

console.log(`playground: ${out}`);
