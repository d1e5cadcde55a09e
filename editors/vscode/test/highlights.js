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

// One letter for each scope, in the dumps that tests/editors/agree.py compares.
const letters = {
  'keyword.mnemonic.korven': 'm',
  'variable.language.register.korven': 'r',
  'storage.type.korven': 'k',
  'keyword.control.directive.korven': 'd',
  'constant.numeric.hex.korven': 'n',
  'invalid.illegal.not-hex.korven': 'x',
  'entity.name.label.korven': 'l',
  'entity.name.variable.korven': 'v',
  'comment.line.semicolon.korven': 'c',
  'string.quoted.double.korven': 's',
};

// The highlight of every character of the examples and of tricky.kasm: the innermost scope
// that has a letter.
function dump(grammar, out) {
  const lines = [];
  const dir = path.join(root, 'examples');
  const files = fs.readdirSync(dir).filter((n) => n.endsWith('.asm')).sort().map(
      (n) => path.join(dir, n));
  files.push(path.join(root, 'tests/editors/tricky.kasm'));
  for (const file of files) {
    lines.push('== ' + path.basename(file));
    const rows = scopesOf(grammar, file);
    if (rows.length && rows[rows.length - 1].line === '') rows.pop();
    for (const {line, columns} of rows) {
      let row = '';
      for (let k = 0; k < line.length; ++k) {
        const known = (columns[k] || []).filter((scope) => scope in letters);
        row += known.length ? letters[known[known.length - 1]] : '.';
      }
      lines.push(row);
    }
  }
  fs.writeFileSync(out, lines.join('\n') + '\n');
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
  // VS Code gives an .asm file the language when its first line matches the extension's
  // firstLine: every example says it is KORVEN there.
  const manifest = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'package.json'), 'utf8'));
  const firstLine = new RegExp(manifest.contributes.languages[0].firstLine);
  const examples = path.join(root, 'examples');
  for (const name of fs.readdirSync(examples).filter((n) => n.endsWith('.asm'))) {
    const first = fs.readFileSync(path.join(examples, name), 'latin1').split('\n')[0];
    if (!firstLine.test(first)) failures.push(`examples/${name}: the first line is no KORVEN modeline`);
  }
  if (process.env.KORVEN_DUMP) dump(grammar, process.env.KORVEN_DUMP);
  for (const failure of failures) console.log(failure);
  if (failures.length || checked === 0) process.exit(1);
  console.log(`grammar: ${checked} positions of the examples as expected`);
}

main().catch((error) => {
  console.log(error);
  process.exit(1);
});
