// lockfile_engines.js ROOT: every package that a package-lock.json of the repository pins (outside
// node_modules and the build directories) must accept the node that runs this test in its
// `engines` field. npm only warns about such a package and installs it anyway, and the package
// then fails at run time (undici 7 stops on node 18 with "File is not defined"); this makes a
// lock update that brings one in fail here instead. Ranges are read with npm's own semver.
"use strict";
const fs = require("node:fs");
const path = require("node:path");

// npm's own semver: inside npm when npm brings its own packages, beside it when it is Debian's
// (node-semver, in the same folder), which Debian's node also finds by itself.
function semver() {
  const places = ["semver"];
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    const npm = path.join(dir, "npm");
    if (!fs.existsSync(npm)) continue;
    const home = path.resolve(path.dirname(fs.realpathSync(npm)), "..");
    places.push(path.join(home, "node_modules", "semver"), path.join(home, "..", "semver"));
    break;
  }
  for (const place of places) {
    try {
      return require(place);
    } catch {}
  }
  throw new Error(`semver not found in ${places.join(", ")}`);
}

function lockfiles(dir, found) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    if (entry.isDirectory()) {
      if (entry.name === "node_modules" || entry.name.startsWith(".") || /^build/.test(entry.name))
        continue;
      lockfiles(path.join(dir, entry.name), found);
    } else if (entry.name === "package-lock.json") {
      found.push(path.join(dir, entry.name));
    }
  }
  return found;
}

const root = path.resolve(process.argv[2] || ".");
const { satisfies, validRange } = semver();
const files = lockfiles(root, []).sort();
let failures = 0;
const fail = (text) => {
  console.log(`FAIL: ${text}`);
  failures++;
};
if (files.length === 0) fail(`no package-lock.json under ${root}`);
for (const file of files) {
  const name = path.relative(root, file);
  const lock = JSON.parse(fs.readFileSync(file, "utf8"));
  // Version 1 locks do not record the packages' engines.
  if (!(lock.lockfileVersion >= 2) || !lock.packages) {
    fail(`${name}: lockfileVersion ${lock.lockfileVersion} records no engines`);
    continue;
  }
  let checked = 0;
  for (const [where, entry] of Object.entries(lock.packages)) {
    if (where === "" || entry.link) continue;
    checked++;
    // An old package may give its engines as a list of strings ("node >= 0.8").
    let range = entry.engines && entry.engines.node;
    if (Array.isArray(entry.engines)) {
      const node = entry.engines.find((e) => /^node\b/.test(e));
      range = node && node.replace(/^node\s*/, "");
    }
    if (range === undefined) continue;
    if (!validRange(range)) fail(`${name}: ${where} ${entry.version}: engines.node "${range}" is no range`);
    else if (!satisfies(process.versions.node, range))
      fail(`${name}: ${where} ${entry.version} needs node ${range}, not ${process.versions.node}`);
  }
  console.log(`${name}: ${checked} packages, node ${process.versions.node}`);
}
if (failures) {
  console.log(`${failures} package(s) do not run on this node`);
  process.exit(1);
}
console.log("lockfile engines: all checks passed");
