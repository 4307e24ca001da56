'use strict';
// The samples of the READMEs and docs/, run as the files under examples/ that the documents quote
// (docs.test.js checks that they quote them exactly): the Electron main process against a
// stand-in "electron" module, in each situation an application meets; the Electron packaging
// settings against helperPath(); the plain Node.js samples; the Tauri sidecar against stand-ins
// of its plugin.
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { describe, it } = require('node:test');
const {
  inject,
  fixture,
  scratch,
  read,
  scanSteps,
  injectEnv,
  TEXT_A,
  TEXT_LINUX,
  sleep,
} = require('./support');
const { examples, sampleApp, startSample, waitFor, within10s } = require('./sample-support');

const options = { timeout: 30000 };
const { version } = require('../package.json');

// The texts and the settings pane of examples/electron/main.js, as the user must see them.
const MAC_TEXT =
  'Allow MyApp under System Settings › Privacy & Security › Accessibility, then turn scanning on again.';
const LINUX_TEXT =
  'Ask your administrator to add you to the "input" group and to install the udev rule for ' +
  '/dev/uinput, then log out, log in and reopen MyApp.';
const PANE = 'x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility';

const permissionLine = (text) => JSON.stringify({ event: 'permission-required', message: text });
const REQUIRED = permissionLine('');

// The environment of a stand-in helper that may not tap input: it says `text` and exits 2, and
// answers --check with "permission-required".
const missingPermission = (text) => ({
  QKSCAN_PATH: fixture('says'),
  LINE: permissionLine(text),
  STATUS: '2',
  CHECK_LINE: REQUIRED,
});

// Each case: its name, the platform the application takes the host for (null: this one), its
// environment (work => env), the button the user presses in a message box, the call the test
// waits for before it asks for the permission and quits, and what must then have happened: the
// calls of the application (without the window's set-up, the same in every case), and words its
// standard error must contain.
const electronCases = [
  {
    name: 'a helper that listens: the scan reaches the window; quitting stops the helper first',
    platform: null,
    env: (work) => ({ QKSCAN_PATH: inject, ...injectEnv(work, scanSteps()) }),
    settled: 'webContents.send',
    calls: [
      ['webContents.send', { channel: 'dispatch-date', values: [] }],
      ['invoke-result', { channel: 'scanner-permission', result: 'present' }],
      ['app.quit', {}],
      ['quit-prevented', {}],
      ['app.quit', {}],
      ['quit', {}],
    ],
  },
  {
    name: "macOS without the permission: the application's words, then the settings pane",
    platform: 'darwin',
    env: () => missingPermission(TEXT_A),
    response: 0,
    settled: 'shell.openExternal',
    calls: [
      [
        'dialog.showMessageBox',
        {
          options: { type: 'warning', message: MAC_TEXT, buttons: ['Open System Settings', 'OK'] },
        },
      ],
      ['shell.openExternal', { url: PANE }],
      ['invoke-result', { channel: 'scanner-permission', result: 'missing' }],
      ['app.quit', {}],
      ['quit', {}],
    ],
  },
  {
    name: 'Linux without access to the input devices: its own words, and no settings pane',
    platform: 'linux',
    env: () => missingPermission(TEXT_LINUX),
    response: 0,
    settled: 'dialog.showMessageBox',
    calls: [
      ['dialog.showMessageBox', { options: { type: 'warning', message: LINUX_TEXT } }],
      ['invoke-result', { channel: 'scanner-permission', result: 'missing' }],
      ['app.quit', {}],
      ['quit', {}],
    ],
  },
  {
    name: "a permission text this application has no words for: the helper's own",
    platform: 'linux',
    env: () => missingPermission('Povoľte to.'),
    settled: 'dialog.showMessageBox',
    calls: [
      ['dialog.showMessageBox', { options: { type: 'warning', message: 'Povoľte to.' } }],
      ['invoke-result', { channel: 'scanner-permission', result: 'missing' }],
      ['app.quit', {}],
      ['quit', {}],
    ],
  },
  {
    name: 'the helper missing from the installation: an error box, the details in the log',
    platform: 'linux',
    arch: 'x64',
    env: () => ({}),
    settled: 'dialog.showErrorBox',
    calls: [
      [
        'dialog.showErrorBox',
        { title: 'Scanner', content: 'Scanning is not available: reinstall MyApp to get it back.' },
      ],
      ['invoke-result', { channel: 'scanner-permission', result: 'unavailable' }],
      ['app.quit', {}],
      ['quit', {}],
    ],
    stderr: `To get one: npm install qkscan-linux-x64@${version}`,
  },
  {
    name: 'a system no helper serves: no scanning, and not a word to the user',
    platform: 'freebsd',
    env: () => ({}),
    settled: 'BrowserWindow.loadFile',
    calls: [
      ['invoke-result', { channel: 'scanner-permission', result: 'unavailable' }],
      ['app.quit', {}],
      ['quit', {}],
    ],
  },
  {
    name: 'a system no helper serves, with a helper of its own all the same: not a word either',
    platform: 'freebsd',
    env: () => missingPermission(TEXT_A),
    settled: 'BrowserWindow.loadFile',
    calls: [
      ['invoke-result', { channel: 'scanner-permission', result: 'unavailable' }],
      ['app.quit', {}],
      ['quit', {}],
    ],
  },
];

// The calls every run begins with: the IPC handler at load, then the window once ready.
const SET_UP = [
  ['ipcMain.handle', { channel: 'scanner-permission' }],
  ['ready', {}],
  ['new BrowserWindow', {}],
  ['BrowserWindow.loadFile', { file: 'index.html' }],
];

describe('examples/electron/main.js, against a stand-in electron module', () => {
  for (const testCase of electronCases) {
    it(testCase.name, options, async () => {
      const work = scratch();
      const app = sampleApp(['electron/main.js']);
      try {
        const sample = startSample(app, 'main.js', {
          platform: testCase.platform,
          arch: testCase.arch,
          env: { ...testCase.env(work), ELECTRON_STUB_RESPONSE: String(testCase.response ?? 1) },
        });
        const has = (name) => sample.calls().some(({ call }) => call === name);
        await waitFor(sample, testCase.settled, () => has(testCase.settled));
        sample.child.stdin.write('invoke scanner-permission\n');
        await waitFor(sample, 'an answer', () => has('invoke-result') || has('invoke-error'));
        sample.child.stdin.end('quit\n');
        const end = await within10s(sample.exited, 'end of the application');
        assert.deepEqual(end, { code: 0, signal: null }, sample.stderr());
        const calls = sample.calls().map(({ call, ...details }) => [call, details]);
        assert.deepEqual(calls, [...SET_UP, ...testCase.calls]);
        if (testCase.stderr) assert.ok(sample.stderr().includes(testCase.stderr), sample.stderr());
        else assert.doesNotMatch(sample.stderr(), /Error|rror:/, 'something went wrong');
        assert.equal(sample.stdout(), '');
      } finally {
        app.remove();
        await work.remove();
      }
    });
  }
});

// What helperPath() says in a packaged application laid out in `root`, with the library inside
// `resources`/app.asar, taking the host for `platform` and `arch`.
function helperPathPackaged(root, resources, platform, arch) {
  const library = path.join(resources, 'app.asar', 'node_modules', 'qkscan');
  for (const entry of ['package.json', 'index.js', 'lib']) {
    fs.cpSync(path.join(__dirname, '..', entry), path.join(library, entry), { recursive: true });
  }
  const { QKSCAN_PATH, ...env } = process.env;
  const printed = execFileSync(
    process.execPath,
    [fixture('ask-helper-path.js'), library, platform, arch, resources],
    { cwd: root, env, encoding: 'utf8' },
  );
  return JSON.parse(printed);
}

// Puts a stand-in helper at `file`, executable.
function standIn(file) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, '#!/bin/sh\n');
  fs.chmodSync(file, 0o755);
}

describe('examples/electron/package.json: where electron-builder puts the helper', () => {
  const { main, build } = JSON.parse(
    fs.readFileSync(path.join(examples, 'electron', 'package.json'), 'utf8'),
  );
  const { PACKAGES } = require('../lib/locate');

  it('names main.js, the main process sample', () => {
    assert.equal(main, 'main.js');
    assert.ok(fs.existsSync(path.join(examples, 'electron', main)));
  });

  // Each platform: electron-builder's name for it, Node's, the processor, the folder its copy
  // rules are relative to, and where Electron's resources are in the packaged application.
  const platforms = [
    ['mac', 'darwin', 'arm64', 'MyApp.app/Contents', 'MyApp.app/Contents/Resources', 'extraFiles'],
    ['win', 'win32', 'x64', 'MyApp/resources', 'MyApp/resources', 'extraResources'],
    ['linux', 'linux', 'x64', 'myapp/resources', 'myapp/resources', 'extraResources'],
  ];
  for (const [builderName, platform, arch, base, resourcesPath, rule] of platforms) {
    it(`${builderName}: copies the platform package's helper to where helperPath() finds it`, () => {
      const [copy] = build[builderName][rule];
      const executable = platform === 'win32' ? 'qkscan.exe' : 'qkscan';
      const packageName = PACKAGES.get(`${platform}-${arch}`);
      assert.equal(copy.from, `node_modules/${packageName}/bin/${executable}`);
      const files = JSON.parse(
        fs.readFileSync(path.join(__dirname, '..', '..', 'npm', packageName, 'package.json')),
      ).files;
      assert.ok(files.includes('bin/'), `${packageName} does not ship bin/`);

      const root = scratch().dir;
      try {
        const target = path.join(root, base, copy.to);
        standIn(target);
        const resources = path.join(root, resourcesPath);
        assert.deepEqual(helperPathPackaged(root, resources, platform, arch), { found: target });
        if (builderName === 'mac') assert.equal(build.mac.x64ArchFiles, `Contents/${copy.to}`);
      } finally {
        fs.rmSync(root, { recursive: true, force: true });
      }
    });
  }
});

describe('examples/electron/forge.config.js', () => {
  const platforms = [
    ['darwin', 'arm64', 'MyApp.app/Contents/Resources'],
    ['win32', 'x64', 'MyApp/resources'],
    ['linux', 'x64', 'myapp/resources'],
  ];
  for (const [platform, arch, resourcesPath] of platforms) {
    it(
      `on ${platform}: extraResource copies the helper to where helperPath() finds it`,
      options,
      () => {
        const work = scratch();
        const app = sampleApp(['electron/forge.config.js']);
        try {
          // The helper Forge's process finds, as QKSCAN_PATH names it here for any platform.
          const helper = path.join(work.dir, platform === 'win32' ? 'qkscan.exe' : 'qkscan');
          standIn(helper);
          const body = `
          const config = require('./forge.config.js').packagerConfig;
          const sign = config.osxSign.optionsForFile;
          console.log(JSON.stringify({
            extraResource: config.extraResource,
            x64ArchFiles: config.osxUniversal.x64ArchFiles,
            helper: sign('/x/MyApp.app/Contents/Resources/qkscan'),
            app: sign('/x/MyApp.app/Contents/MacOS/MyApp'),
          }));`;
          const { QKSCAN_PATH, ...env } = process.env;
          const printed = execFileSync(
            process.execPath,
            ['--require', fixture('as-platform.js'), '-e', body],
            {
              cwd: app.dir,
              env: { ...env, QKSCAN_PATH: helper, QKSCAN_TEST_PLATFORM: platform },
              encoding: 'utf8',
            },
          );
          const config = JSON.parse(printed);
          assert.deepEqual(config.extraResource, [helper]);
          // Entitlements none for the helper, Forge's own for everything else.
          assert.deepEqual([config.helper, config.app], [{ entitlements: [] }, {}]);
          // Forge copies each extra resource into the resources folder by its name.
          const resources = path.join(work.dir, 'packaged', resourcesPath);
          const copied = path.join(resources, path.basename(helper));
          standIn(copied);
          const found = helperPathPackaged(work.dir, resources, platform, arch);
          assert.deepEqual(found, { found: copied });
          if (platform === 'darwin') {
            assert.equal(config.x64ArchFiles, `Contents/Resources/${path.basename(helper)}`);
          }
        } finally {
          app.remove();
          fs.rmSync(work.dir, { recursive: true, force: true });
        }
      },
    );
  }
});

// Each case of examples/node/use.mjs: the platform and processor it takes the host for, its
// environment, whether the test presses Ctrl-C once it listens, its status, and what it must
// print (each line's start, in order) on standard output and on standard error.
const useCases = [
  {
    name: 'a helper that listens: the scan, then Ctrl-C stops it in order',
    env: (work) => ({ QKSCAN_PATH: inject, ...injectEnv(work, scanSteps()) }),
    // The scan comes as soon as the helper listens: its line and "Listening" in either order.
    interrupt: ['Listening; Ctrl-C stops.', 'dispatch-date: open the dialog'],
    status: 0,
    stdout: ['Listening; Ctrl-C stops.', 'dispatch-date: open the dialog', 'Stopped (stopped).'],
    sortBeforeLast: true,
    stderr: [],
  },
  {
    name: 'a system no helper serves',
    platform: 'freebsd',
    env: () => ({}),
    status: 1,
    stdout: [],
    stderr: ['Scanning is not available on this system.'],
  },
  {
    name: 'the helper missing: how to get one',
    platform: 'linux',
    arch: 'x64',
    env: () => ({}),
    status: 1,
    stdout: [],
    stderr: [
      'The scanner helper is missing. qkscan: no helper for linux-x64 was found; looked at:',
      '  the package qkscan-linux-x64: not installed',
      `To get one: npm install qkscan-linux-x64@${version} (npm installs it`,
    ],
  },
  {
    name: 'a permission missing on Linux',
    platform: 'linux',
    env: () => missingPermission(TEXT_LINUX),
    status: 1,
    stdout: [],
    stderr: [`Scanning needs a permission (input-access): ${TEXT_LINUX}`],
  },
];

// Each line of `text` starts with the corresponding entry of `starts`, and there are as many.
function assertLinesStart(text, starts, what) {
  const lines = text.split('\n').filter(Boolean);
  assert.equal(lines.length, starts.length, `${what}: ${text}`);
  starts.forEach((start, i) => assert.ok(lines[i].startsWith(start), `${what}: ${lines[i]}`));
}

describe('examples/node/use.mjs', () => {
  for (const testCase of useCases) {
    it(testCase.name, options, async () => {
      const work = scratch();
      const app = sampleApp(['node/use.mjs']);
      try {
        const sample = startSample(app, 'use.mjs', {
          platform: testCase.platform,
          arch: testCase.arch,
          env: testCase.env(work),
        });
        if (testCase.interrupt) {
          // "Listening" is printed where the Ctrl-C handler is installed.
          await waitFor(sample, testCase.interrupt.join(' and '), () =>
            testCase.interrupt.every((line) => sample.stdout().includes(line)),
          );
          sample.child.kill('SIGINT');
        }
        const end = await within10s(sample.exited, 'end');
        assert.deepEqual(end, { code: testCase.status, signal: null }, sample.stderr());
        let printed = sample.stdout();
        if (testCase.sortBeforeLast) {
          const lines = printed.split('\n').filter(Boolean);
          const last = lines.pop();
          printed = [...lines.sort(), last].join('\n');
        }
        assertLinesStart(printed, testCase.stdout, 'standard output');
        assertLinesStart(sample.stderr(), testCase.stderr, 'standard error');
      } finally {
        app.remove();
        await work.remove();
      }
    });
  }
});

describe('examples/node/messages.mjs', () => {
  it('iterates the messages until the helper has ended for good', options, async () => {
    const work = scratch();
    const app = sampleApp(['node/messages.mjs']);
    try {
      const env = { QKSCAN_PATH: inject, ...injectEnv(work, scanSteps()) };
      const sample = startSample(app, 'messages.mjs', { env });
      await waitFor(sample, 'the scan', () => sample.stdout().includes('dispatch-date'));
      sample.child.kill('SIGINT');
      const end = await within10s(sample.exited, 'end');
      assert.deepEqual(end, { code: 0, signal: null }, sample.stderr());
      assert.equal(
        sample.stdout(),
        'dispatch-date: open the dialog\nThe helper has ended: stopped.\n',
      );
      assert.equal(sample.stderr(), '');
    } finally {
      app.remove();
      await work.remove();
    }
  });
});

describe('examples/node/message.txt', () => {
  it('is the message a scan gives', options, async () => {
    const written = fs.readFileSync(path.join(examples, 'node', 'message.txt'), 'utf8');
    const expected = require('node:vm').runInNewContext(`(${written})`);
    const work = scratch();
    try {
      const { Qkscan } = require('..');
      const helper = work.track(new Qkscan({ path: inject, env: injectEnv(work, scanSteps()) }));
      const scanned = new Promise((resolve) => helper.once('dispatch-date', resolve));
      await within10s(helper.start(), 'start');
      const message = await within10s(scanned, 'the scan');
      assert.deepEqual({ ...message }, { ...expected });
      await helper.stop();
    } finally {
      await work.remove();
    }
  });
});

describe('examples/tauri/sidecar.mjs, against stand-ins of Tauri 2', () => {
  it(
    'passes the messages on, and stops the helper by a line when the window closes',
    options,
    async () => {
      const work = scratch();
      const app = sampleApp(['tauri/sidecar.mjs']);
      try {
        const tauri = path.join(examples, 'tauri');
        const sample = startSample(app, 'sidecar.mjs', {
          env: {
            QKSCAN_PATH: inject,
            ...injectEnv(work, scanSteps()),
            TAURI_STUB_CONF: path.join(tauri, 'tauri.conf.json'),
            TAURI_STUB_CAPABILITY: path.join(tauri, 'capabilities', 'qkscan.json'),
          },
        });
        await waitFor(sample, 'the scan', () => sample.stdout().includes('dispatch-date'));
        sample.child.stdin.end('close\n');
        const end = await within10s(sample.exited, 'end');
        assert.deepEqual(end, { code: 0, signal: null }, sample.stderr());
        assert.equal(sample.stdout(), 'ready\ndispatch-date\nqkscan ended 0\n');
        assert.deepEqual(
          sample.calls().map(({ call, ...details }) => [call, details]),
          [
            ['Command.sidecar', { name: 'binaries/qkscan', args: [] }],
            ['Command.spawn', { name: 'binaries/qkscan' }],
            ['close-requested', {}],
            ['child.write', { data: '\n' }],
            ['window-closed', {}],
            ['close', { code: 0, signal: null }],
          ],
        );
        assert.equal(sample.stderr(), '');
      } finally {
        app.remove();
        await work.remove();
      }
    },
  );
});
