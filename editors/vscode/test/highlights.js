// The grammar on the examples: the scopes at the positions that tests/editors/highlights.txt
// lists, through the same TextMate engine that the editor uses.
//   node highlights.js ROOT
'use strict';
const fs = require('fs');
const path = require('path');
const vsctm = require('vscode-textmate');
const oniguruma = require('vscode-oniguruma');

const root = process.argv[2];
const grammarPath = path.join(__dirname, '..', 'syntaxes', 'korven.tmLanguage.json');

async function loadGrammar() {
  const wasm = fs.readFileSync(require.resolve('vscode-oniguruma/release/onig.wasm'));
  await oniguruma.loadWASM(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.length));
  const registry = new vsctm.Registry({
    onigLib: Promise.resolve({
      createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
      createOnigString: (text) => new oniguruma.OnigString(text),
    }),
    loadGrammar: async (scopeName) => scopeName === 'source.korven' ?
        vsctm.parseRawGrammar(fs.readFileSync(grammarPath, 'utf8'), grammarPath) :
        null,
  });
  return registry.loadGrammar('source.korven');
}

// The scopes of every character of every line of a file.
function scopesOf(grammar, file) {
  let stack = vsctm.INITIAL;
  return fs.readFileSync(file, 'latin1').split('\n').map((line) => {
    const result = grammar.tokenizeLine(line, stack);
    stack = result.ruleStack;
    const columns = [];
    for (const token of result.tokens) {
      for (let k = token.startIndex; k < token.endIndex; ++k) columns[k] = token.scopes;
    }
    return {line, columns};
  });
}

async function main() {
  const grammar = await loadGrammar();
  const files = new Map();
  const failures = [];
  let checked = 0;
  const table = fs.readFileSync(path.join(root, 'tests/editors/highlights.txt'), 'utf8');
  for (const entry of table.split('\n')) {
    if (entry === '' || entry.startsWith('#')) continue;
    const [file, lnum, scope, ...rest] = entry.split(' ');
    const text = rest.join(' ');
    if (!files.has(file)) files.set(file, scopesOf(grammar, path.join(root, file)));
    const {line, columns} = files.get(file)[Number(lnum) - 1];
    const col = line.indexOf(text);
    if (col < 0) {
      failures.push(`${file}:${lnum}: "${text}" not on the line`);
      continue;
    }
    for (const k of [col, col + text.length - 1]) {
      if (!(columns[k] || []).includes(scope)) {
        failures.push(`${file}:${lnum}:${k + 1} "${text}": ${scope}, got ${columns[k]}`);
      }
    }
    ++checked;
  }
  for (const failure of failures) console.log(failure);
  if (failures.length || checked === 0) process.exit(1);
  console.log(`grammar: ${checked} positions of the examples as expected`);
}

main().catch((error) => {
  console.log(error);
  process.exit(1);
});
