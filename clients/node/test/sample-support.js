'use strict';
// Running the samples of examples/ as an application would: each in a scratch application folder
// whose node_modules has this library as "qkscan" and the stand-ins for the modules a sample
// needs besides ("electron", "@tauri-apps/..."), in a Node.js process of its own that may take
// the host for another platform (fixtures/as-platform.js).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { fixture, repository, sleep } = require('./support');

const client = path.resolve(__dirname, '..');
const examples = path.join(repository, 'examples');

// Stand-in modules by the name a sample imports them with.
const STAND_INS = {
  electron: fixture('electron'),
  '@tauri-apps/plugin-shell': fixture('tauri/plugin-shell'),
  '@tauri-apps/api': fixture('tauri/api'),
};

// A scratch application holding `files` (paths under examples/, copied to the top of the folder
// by their base names). Returns { dir, remove }.
function sampleApp(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qkscan-sample-'));
  const modules = path.join(dir, 'node_modules');
  fs.mkdirSync(path.join(modules, '@tauri-apps'), { recursive: true });
  fs.symlinkSync(client, path.join(modules, 'qkscan'), 'dir');
  for (const [name, folder] of Object.entries(STAND_INS)) {
    fs.symlinkSync(folder, path.join(modules, name), 'dir');
  }
  for (const file of files) {
    fs.copyFileSync(path.join(examples, file), path.join(dir, path.basename(file)));
  }
  return { dir, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// Starts `entry` in `app` with `env` added to an environment without QKSCAN_PATH, taking the
// host for `platform` and `arch` if given. The stand-ins log their calls to a file: `calls()`
// reads them. `exited` resolves with { code, signal } once the process has ended and its output
// has been read; `stdout()` and `stderr()` give what it printed.
function startSample(app, entry, { env = {}, platform, arch } = {}) {
  const log = path.join(app.dir, 'calls.log');
  fs.writeFileSync(log, '');
  const { QKSCAN_PATH, ...inherited } = process.env;
  const child = spawn(process.execPath, ['--require', fixture('as-platform.js'), entry], {
    cwd: app.dir,
    env: {
      ...inherited,
      ELECTRON_STUB_LOG: log,
      TAURI_STUB_LOG: log,
      QKSCAN_TEST_PLATFORM: platform ?? '',
      QKSCAN_TEST_ARCH: arch ?? '',
      ...env,
    },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stdout.setEncoding('utf8').on('data', (text) => (out += text));
  child.stderr.setEncoding('utf8').on('data', (text) => (err += text));
  const exited = new Promise((resolve) =>
    child.on('close', (code, signal) => resolve({ code, signal })),
  );
  const calls = () =>
    fs
      .readFileSync(log, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((line) => JSON.parse(line));
  return { child, exited, calls, stdout: () => out, stderr: () => err };
}

// Waits up to 10 s for `found()` to return something true; returns it, or throws naming `what`
// and what the sample printed.
async function waitFor(sample, what, found) {
  for (let tries = 0; tries < 1000; tries += 1) {
    const value = found();
    if (value) return value;
    if (sample.child.exitCode !== null) break;
    await sleep(10);
  }
  const value = found();
  if (value) return value;
  throw new Error(
    `no ${what}; calls: ${JSON.stringify(sample.calls())}\n` +
      `stdout: ${sample.stdout()}\nstderr: ${sample.stderr()}`,
  );
}

// `promise`, or a rejection naming `what` after 10 s.
function within10s(promise, what) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`no ${what} within 10 s`)), 10000);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

module.exports = { examples, sampleApp, startSample, waitFor, within10s };
