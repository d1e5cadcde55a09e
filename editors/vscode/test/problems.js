// The build task and the problem matcher on real korven-list output: the task that the
// extension provides for the active editor is run as VS Code would run it, and the matcher's
// pattern from package.json must read every diagnostic that tests/editors/faulty.expected lists,
// with the file and the statement's line.
//   node problems.js ROOT BUILD   (BUILD holds korven-list)
'use strict';
const assert = require('assert');
const {spawnSync} = require('child_process');
const fs = require('fs');
const Module = require('module');
const os = require('os');
const path = require('path');

const [root, build] = process.argv.slice(2);
const manifest = require('../package.json');

// Just enough of the editor's API for the task provider.
const vscode = {
  window: {activeTextEditor: undefined},
  workspace: {getConfiguration: () => ({get: (key, fallback) => fallback})},
  tasks: {registerTaskProvider: (type, provider) => (vscode.provider = provider)},
  TaskScope: {Workspace: 'workspace'},
  TaskGroup: {Build: 'build'},
  Task: class {
    constructor(definition, scope, name, source, execution, matchers) {
      Object.assign(this, {definition, scope, name, source, execution, matchers});
    }
  },
  ShellExecution: class {
    constructor(command, args) {
      Object.assign(this, {command, args});
    }
  },
};
const resolve = Module._resolveFilename;
Module._resolveFilename = function(request, ...rest) {
  return request === 'vscode' ? 'vscode' : resolve.call(this, request, ...rest);
};
require.cache.vscode = {id: 'vscode', filename: 'vscode', loaded: true, exports: vscode};
require('../extension.js').activate({subscriptions: []});

// The matcher, as package.json contributes it.
const matcher = manifest.contributes.problemMatchers.find((m) => m.name === 'korven');
const pattern = matcher.pattern;
const regexp = new RegExp(pattern.regexp);
function problems(output) {
  return output.split('\n').map((line) => regexp.exec(line)).filter(Boolean).map((m) => ({
    file: m[pattern.file],
    line: Number(m[pattern.line]),
    severity: m[pattern.severity],
    message: m[pattern.message],
  }));
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korven vscode-'));
try {
  const source = path.join(dir, 'faulty.kasm');
  fs.copyFileSync(path.join(root, 'tests/editors/faulty.kasm'), source);

  vscode.window.activeTextEditor = {document: {languageId: 'plaintext', fileName: source}};
  assert.deepStrictEqual(vscode.provider.provideTasks(), [], 'a task for a file of another language');

  vscode.window.activeTextEditor = {document: {languageId: 'korven', fileName: source}};
  const [task] = vscode.provider.provideTasks();
  assert.deepStrictEqual(task.matchers, ['$' + matcher.name]);
  assert.strictEqual(task.group, vscode.TaskGroup.Build);
  const run = spawnSync(task.execution.command, task.execution.args, {
    encoding: 'utf8',
    env: {...process.env, PATH: build + path.delimiter + process.env.PATH},
  });
  assert.strictEqual(run.error, undefined, String(run.error));
  assert.strictEqual(run.status, 1, 'korven-list exit status for a faulty source');
  const found = problems(run.stderr);
  for (const expected of fs.readFileSync(path.join(root, 'tests/editors/faulty.expected'), 'utf8')
           .split('\n').filter(Boolean)) {
    const [line, severity, ...words] = expected.split(' ');
    const message = words.join(' ');
    assert.ok(found.some((p) => p.line === Number(line) && p.severity === severity &&
                                p.message.startsWith(message)),
              `no ${severity} on line ${line} "${message}" in ${JSON.stringify(found)}`);
  }
  for (const p of found) assert.strictEqual(p.file, source);
  // Every diagnostic line is read; none is left to the output alone.
  assert.strictEqual(found.length, run.stderr.split('\n').filter(Boolean).length, run.stderr);
  console.log(`problem matcher: ${found.length} diagnostics of korven-list read with file and line`);
} finally {
  fs.rmSync(dir, {recursive: true, force: true});
}
