// The build task: "korven: build" assembles the source in the active editor with korven-list
// into a .COM image beside it, and reads its diagnostics with the problem matcher $korven.
'use strict';
const path = require('path');
const vscode = require('vscode');

function buildTask(file) {
  const program = vscode.workspace.getConfiguration('korven').get('listProgram', 'korven-list');
  const image = path.join(path.dirname(file), path.basename(file, path.extname(file)) + '.com');
  const task = new vscode.Task(
      {type: 'korven', file}, vscode.TaskScope.Workspace, 'build ' + path.basename(file), 'korven',
      new vscode.ShellExecution(program, ['-o', image, file]), ['$korven']);
  task.group = vscode.TaskGroup.Build;
  return task;
}

function activate(context) {
  context.subscriptions.push(vscode.tasks.registerTaskProvider('korven', {
    provideTasks() {
      const editor = vscode.window.activeTextEditor;
      if (!editor || editor.document.languageId !== 'korven' || editor.document.isUntitled) {
        return [];
      }
      return [buildTask(editor.document.fileName)];
    },
    resolveTask(task) {
      return task.definition.file ? buildTask(task.definition.file) : undefined;
    },
  }));
}

function deactivate() {}

module.exports = {activate, deactivate};
