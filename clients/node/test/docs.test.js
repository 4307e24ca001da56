'use strict';
// Every code sample of the READMEs and docs/ is a file under examples/, quoted byte for byte: a
// fenced block is either output or a listing (```text), or it follows a line
//   <!-- sample: examples/FILE -->          the whole file
//   <!-- sample: examples/FILE#REGION -->   the lines between "// #region REGION" and
//                                           "// #endregion REGION"
// (region lines themselves are never quoted). Each quoted file is run by a test, which the table
// below names; commands that cannot run on this host are checked for the scripts, presets and
// build folders they name, and the table says why they are not run.
const assert = require('node:assert/strict');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { describe, it } = require('node:test');
const {
  host,
  inject,
  sim,
  repository,
  scratch,
  injectEnv,
  scanSteps,
  within,
} = require('./support');

const DOCUMENTS = [
  'README.md',
  ...fs
    .readdirSync(path.join(repository, 'docs'))
    .filter((name) => name.endsWith('.md'))
    .map((name) => `docs/${name}`),
  'clients/node/README.md',
];

// How each sample is run: by which test file (which must name it), or, for a command, "run here"
// (below) or why it is not run here.
const RUN_BY = {
  'examples/node/use.mjs': 'samples.test.js',
  'examples/node/messages.mjs': 'samples.test.js',
  'examples/node/message.txt': 'samples.test.js',
  'examples/electron/main.js': 'samples.test.js',
  'examples/electron/package.json': 'samples.test.js',
  'examples/electron/forge.config.js': 'samples.test.js',
  'examples/tauri/sidecar.mjs': 'samples.test.js',
  'examples/tauri/tauri.conf.json': 'samples.test.js',
  'examples/tauri/capabilities/qkscan.json': 'samples.test.js',
  'examples/protocol/dispatch-date.json': 'docs.test.js',
  'examples/simulator/every-member.json': 'docs.test.js',
  'examples/cocoa/Qkscan.swift': '.github/workflows/ci.yml',
  'examples/commands/self-test.sh': 'run here',
  'examples/commands/simulator.sh': 'run here',
  'examples/commands/barcode.sh': 'run here',
  'examples/commands/quick-start.sh':
    'not here: CI runs scripts/test (.ci/run), scripts/run is a longer scripts/demo',
  'examples/commands/windows-cross-local.sh':
    'not here: scripts/test-windows builds with the same preset',
  'examples/commands/macos-universal.sh': 'not here: macOS only (the release workflow builds so)',
  'examples/commands/codesign-verify.sh': 'not here: macOS only',
  'examples/commands/record.sh': 'not here: qkscan-record listens to a real keyboard',
  'examples/commands/sign-windows.bat': 'not here: Windows only (the release workflow signs so)',
  'examples/commands/bench.sh': 'not here: a release build of the benchmarks; CI runs it (ci.yml)',
  'examples/commands/npm-install.sh':
    'not here: the packages are not published yet; the package tests install their tarballs',
};

const MARKER = /^<!-- sample: (examples\/[^#\s]+)(?:#([\w-]+))? -->$/;
const REGION_LINE = /^\s*\/\/ #(?:end)?region\b/;

// The fenced blocks of a document: { document, line, lang, text, marker }, where marker is
// { file, region } from the line just before the fence, or null.
function fencedBlocks(document) {
  const lines = fs.readFileSync(path.join(repository, document), 'utf8').split('\n');
  const blocks = [];
  for (let i = 0; i < lines.length; i += 1) {
    const open = /^```(\S*)$/.exec(lines[i]);
    if (!open) continue;
    let end = i + 1;
    while (end < lines.length && lines[end] !== '```') end += 1;
    assert.ok(end < lines.length, `${document}:${i + 1}: a fenced block is not closed`);
    const found = i > 0 ? MARKER.exec(lines[i - 1]) : null;
    blocks.push({
      document,
      line: i + 1,
      lang: open[1],
      text: lines.slice(i + 1, end).join('\n') + '\n',
      marker: found && { file: found[1], region: found[2] ?? null },
    });
    i = end;
  }
  return blocks;
}

// What a marker quotes: the file, or one region of it, without region lines.
function quotedText({ file, region }) {
  let lines = fs.readFileSync(path.join(repository, file), 'utf8').split('\n');
  if (region) {
    const start = lines.indexOf(`// #region ${region}`);
    const end = lines.indexOf(`// #endregion ${region}`);
    assert.ok(start >= 0 && end > start, `${file} has no region "${region}"`);
    lines = [...lines.slice(start + 1, end), ''];
  }
  return lines.filter((line) => !REGION_LINE.test(line)).join('\n');
}

const blocks = DOCUMENTS.flatMap(fencedBlocks);
const quoted = [...new Set(blocks.filter((b) => b.marker).map((b) => b.marker.file))].sort();

describe('the code samples of the documents', () => {
  it('are all output (text) or quotes of files under examples/, byte for byte', () => {
    assert.ok(blocks.length > 20, 'the documents were not found');
    for (const block of blocks) {
      const where = `${block.document}:${block.line}`;
      if (block.lang === 'text') {
        assert.equal(block.marker, null, `${where}: output is not a sample`);
        continue;
      }
      assert.ok(block.marker, `${where}: a ${block.lang || 'plain'} block that quotes no file`);
      assert.equal(block.text, quotedText(block.marker), `${where} differs from its file`);
    }
  });

  it('are each run by a test, or said why not, and each such file is quoted', () => {
    assert.deepEqual(quoted, Object.keys(RUN_BY).sort());
    for (const [file, how] of Object.entries(RUN_BY)) {
      if (how === 'run here' || how.startsWith('not here: ')) continue;
      const runner = fs.existsSync(path.join(__dirname, how))
        ? path.join(__dirname, how)
        : path.join(repository, how);
      const source = fs.readFileSync(runner, 'utf8');
      // The tests join paths from their parts: there the file's own name is looked for.
      const name = how.endsWith('.test.js') ? path.basename(file) : file;
      assert.ok(source.includes(name), `${how} does not run ${file}`);
    }
  });
});

// The presets by kind, and the build folders they make.
const presets = JSON.parse(fs.readFileSync(path.join(repository, 'CMakePresets.json'), 'utf8'));
const configurePresets = new Map(presets.configurePresets.map((p) => [p.name, p]));
function binaryDir(preset) {
  const own =
    preset.binaryDir ?? (preset.inherits && binaryDir(configurePresets.get(preset.inherits)));
  return own && own.replace('${presetName}', preset.name).replace('${sourceDir}/', '');
}
const buildFolders = new Set([...configurePresets.values()].map(binaryDir).filter(Boolean));
const presetNames = {
  configure: new Set(configurePresets.keys()),
  build: new Set(presets.buildPresets.map((p) => p.name)),
  test: new Set(presets.testPresets.map((p) => p.name)),
  workflow: new Set(presets.workflowPresets.map((p) => p.name)),
};

describe('the commands of the documents', () => {
  const commandFiles = quoted.filter((file) => file.startsWith('examples/commands/'));

  it('name only scripts, presets and build folders that exist', () => {
    for (const file of commandFiles) {
      const text = fs.readFileSync(path.join(repository, file), 'utf8');
      for (const [, script] of text.matchAll(/(?:^|[\s(;&|])(scripts\/[\w.-]+)/g)) {
        const full = path.join(repository, script);
        assert.ok(fs.existsSync(full), `${file}: ${script} does not exist`);
        fs.accessSync(full, fs.constants.X_OK);
      }
      for (const line of text.split('\n')) {
        for (const [, kind, name] of line.matchAll(
          /cmake (--build |--workflow )?--preset (\S+)/g,
        )) {
          const set =
            kind === '--build ' ? 'build' : kind === '--workflow ' ? 'workflow' : 'configure';
          assert.ok(presetNames[set].has(name), `${file}: no ${set} preset "${name}"`);
        }
        for (const [, name] of line.matchAll(/ctest --preset (\S+)/g)) {
          assert.ok(presetNames.test.has(name), `${file}: no test preset "${name}"`);
        }
        for (const [, folder] of line.matchAll(/(?:^|\s)(build\/[\w.-]+)\//g)) {
          if (folder === 'build/deps') continue; // scripts/simdjson-archive's, not a build
          assert.ok(buildFolders.has(folder), `${file}: no preset builds in ${folder}`);
        }
      }
    }
  });

  it('the self-test of the README prints what it shows', () => {
    const lines = fs
      .readFileSync(path.join(repository, 'examples/commands/self-test.sh'), 'utf8')
      .split('\n');
    let commands = 0;
    for (let i = 0; i < lines.length; i += 1) {
      if (!lines[i].startsWith('$ ')) continue;
      const expected = [];
      for (let j = i + 1; j < lines.length && lines[j] && !lines[j].startsWith('$ '); j += 1) {
        expected.push(lines[j]);
      }
      const result = spawnSync('bash', ['-c', lines[i].slice(2)], {
        env: { ...process.env, PATH: `${path.dirname(host)}:${process.env.PATH}` },
        encoding: 'utf8',
      });
      assert.equal(result.status, 0, result.stderr);
      assert.equal(result.stdout, expected.map((line) => `${line}\n`).join(''), lines[i]);
      commands += 1;
    }
    assert.equal(commands, 1);
  });

  it("the simulator's commands run its examples", () => {
    const build = path.dirname(path.dirname(sim));
    const text = fs.readFileSync(path.join(repository, 'examples/commands/simulator.sh'), 'utf8');
    const lines = text.split('\n').filter(Boolean);
    assert.equal(lines.length, 2);
    for (const line of lines) {
      assert.match(line, /^build\/default\/sim\/qkscan-sim /);
      // The command as written, in the build the tests have.
      const command = line.replace(/^build\/default\//, `${build}/`);
      const result = spawnSync('bash', ['-c', command], { cwd: repository, encoding: 'utf8' });
      assert.equal(result.status, 0, `${line}: ${result.stderr}`);
      const timeline = line.includes('--text');
      assert.match(result.stdout, timeline ? /^ +time +event/ : /^\{"at":0,"out":/, line);
    }
  });

  const zint = spawnSync('zint', ['--version']).status === 0;
  it(
    'the barcode commands make the barcode in docs/',
    { skip: !zint && 'zint is not installed (scripts/install-deps installs it on Debian)' },
    () => {
      const work = scratch();
      try {
        const text = fs.readFileSync(path.join(repository, 'examples/commands/barcode.sh'), 'utf8');
        for (const line of text.split('\n').filter(Boolean)) {
          execFileSync('bash', ['-c', line], { cwd: work.dir });
        }
        const made = fs.readFileSync(path.join(work.dir, 'qkdatum.svg'));
        assert.ok(made.equals(fs.readFileSync(path.join(repository, 'docs/qkdatum.svg'))));
        assert.ok(fs.statSync(path.join(work.dir, 'qkdatum.png')).size > 0);
      } finally {
        fs.rmSync(work.dir, { recursive: true, force: true });
      }
    },
  );
});

describe('the JSON samples', () => {
  it("the protocol's message line is the helper's line for a scan", async () => {
    const work = scratch();
    try {
      const expected = fs.readFileSync(
        path.join(repository, 'examples/protocol/dispatch-date.json'),
        'utf8',
      );
      // The helper with a scan as its input, stopped by the end of its standard input once it
      // has said what the scan made it say.
      const helper = spawn(inject, [], { env: injectEnv(work, scanSteps()) });
      let out = '';
      const ended = new Promise((resolve) => helper.on('close', resolve));
      await within(
        new Promise((resolve) =>
          helper.stdout.setEncoding('utf8').on('data', (text) => {
            out += text;
            if (out.includes('dispatch-date')) resolve();
          }),
        ),
        'the scan',
      );
      helper.stdin.end();
      assert.equal(await within(ended, 'the end of the helper'), 0);
      const line = out.split('\n').find((each) => each.includes('dispatch-date'));
      assert.equal(`${line}\n`, expected);
    } finally {
      await work.remove();
    }
  });

  it("the simulator's scenario with every member runs", () => {
    const file = path.join(repository, 'examples/simulator/every-member.json');
    const result = spawnSync(sim, [file], { encoding: 'utf8' });
    assert.equal(result.status, 0, result.stderr);
    const entries = result.stdout
      .split('\n')
      .filter(Boolean)
      .map((line) => JSON.parse(line));
    assert.equal(entries[0].out, '{"event":"ready","message":""}');
    assert.deepEqual(entries[entries.length - 1], { at: 0.7, exit: 0 });
  });
});
