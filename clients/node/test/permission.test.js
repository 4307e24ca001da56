'use strict';
// Why the permission is missing, as a word for the application: from the helper's Slovak text,
// and from the platform where no permission can help, which is a code of its own.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { describe, it } = require('node:test');
const { Qkscan, QkscanError } = require('..');
const { NOT_TRUSTED_TEXT, TAP_REFUSED_TEXT, INPUT_ACCESS_TEXT } = require('../lib/permission');
const { permissionReason } = require('../lib/permission');
const {
  host,
  fixture,
  scratch,
  recordEvents,
  TEXT_A,
  TEXT_B,
  TEXT_LINUX,
  asPlatform,
  repository,
} = require('./support');

const options = { timeout: 20000 };

// The error of start() for a stand-in that prints `text` in a permission-required line (none for
// null) and exits 2 before "ready", as the helper does when it may not tap input; with the
// events the Qkscan emitted.
async function permissionFailure(text) {
  const work = scratch();
  try {
    const last =
      text === null ? '' : JSON.stringify({ event: 'permission-required', message: text });
    const env = { ...process.env, STARTS: work.file('starts', ''), BEFORE_READY: '1', STATUS: '2' };
    const helper = new Qkscan({ path: fixture('flaky'), env: { ...env, LAST: last } });
    const seen = recordEvents(helper, ['message', 'permission-required', 'exit']);
    const error = await helper.start().then(
      () => assert.fail('the stand-in started'),
      (failure) => failure,
    );
    return { error, seen };
  } finally {
    await work.remove();
  }
}

describe('the reason of a permission-required failure', () => {
  const cases = [
    ['text A on macOS', 'darwin', TEXT_A, 'not-trusted'],
    ['text B on macOS', 'darwin', TEXT_B, 'tap-refused'],
    ['text A on Windows', 'win32', TEXT_A, 'not-trusted'],
    ['the Linux text on Linux', 'linux', TEXT_LINUX, 'input-access'],
    ['text B on Linux', 'linux', TEXT_B, 'tap-refused'],
    ['a text this version does not know', 'darwin', 'Povoľte to.', null],
    ['no permission line at all', 'darwin', null, null],
  ];
  for (const [name, platform, text, reason] of cases) {
    it(name, options, () =>
      asPlatform(platform, async () => {
        const { error, seen } = await permissionFailure(text);
        assert.ok(error instanceof QkscanError);
        assert.equal(error.code, 'PERMISSION_REQUIRED');
        assert.equal(error.reason, reason);
        assert.equal(error.text, text ?? '', 'the Slovak text stays available');
        assert.deepEqual([error.exit.reason, error.exit.code], ['permission-required', 2]);
        const names = seen.map(([event, value]) => (event === 'message' ? value.type : event));
        const line = text === null ? [] : ['permission-required', 'permission-required'];
        assert.deepEqual(names, [...line, 'exit']);
      }),
    );
  }
});

// Where nothing can be tapped, the same code and reason as from helperPath() and check(),
// whatever the helper says: no permission the user could grant would help.
describe('a host with no input service', () => {
  const cases = [
    ['text B on FreeBSD', 'freebsd', TEXT_B],
    ['text A on OpenBSD', 'openbsd', TEXT_A],
    ['no permission line on AIX', 'aix', null],
  ];
  for (const [name, platform, text] of cases) {
    it(`${name}: UNSUPPORTED_PLATFORM, and no 'permission-required' event`, options, () =>
      asPlatform(platform, async () => {
        const { error, seen } = await permissionFailure(text);
        assert.ok(error instanceof QkscanError);
        assert.deepEqual(
          [error.code, error.reason, error.text],
          ['UNSUPPORTED_PLATFORM', 'unsupported-platform', text ?? ''],
        );
        assert.match(error.message, new RegExp(`cannot tap input on ${platform}`));
        assert.deepEqual(
          [error.exit.reason, error.exit.code, error.exit.text],
          ['unsupported-platform', 2, text ?? ''],
        );
        // The line still comes as a message, typed by what it means here.
        const expected = text === null ? [] : [['message', 'unsupported-platform']];
        assert.deepEqual(
          seen.map(([event, value]) => [event, event === 'message' ? value.type : value.reason]),
          [...expected, ['exit', 'unsupported-platform']],
        );
      }),
    );
  }

  it(
    'of the host build: unsupported on FreeBSD; elsewhere a reason its text names',
    options,
    async () => {
      const start = () => new Qkscan({ path: host }).start().catch((error) => error);
      const bsd = await asPlatform('freebsd', start);
      assert.deepEqual([bsd.code, bsd.reason], ['UNSUPPORTED_PLATFORM', 'unsupported-platform']);
      assert.match(bsd.message, /cannot tap input on freebsd/);
      for (const platform of ['darwin', 'linux']) {
        const failure = await asPlatform(platform, start);
        assert.equal(failure.code, 'PERMISSION_REQUIRED', platform);
        assert.notEqual(failure.text, '', platform);
        assert.equal(failure.reason, permissionReason(failure.text), platform);
        assert.notEqual(failure.reason, null, `${platform}: a text the library does not know`);
      }
    },
  );

  it("knows the helper's texts byte for byte (parent/messages.h)", () => {
    const header = fs.readFileSync(path.join(repository, 'parent', 'messages.h'), 'utf8');
    // The text of a message constant: its string literals after the event name, joined.
    const textOf = (constant) => {
      const body = new RegExp(`${constant}\\{([^}]*)\\}`).exec(header);
      assert.ok(body, `${constant} is not in parent/messages.h`);
      const literals = [...body[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) =>
        JSON.parse(`"${m[1]}"`),
      );
      assert.equal(literals[0], 'permission-required');
      return literals.slice(1).join('');
    };
    assert.equal(NOT_TRUSTED_TEXT, textOf('permissionRequiredAllow'));
    assert.equal(TAP_REFUSED_TEXT, textOf('permissionRequiredRestart'));
    assert.equal(INPUT_ACCESS_TEXT, textOf('permissionRequiredLinux'));
  });
});
