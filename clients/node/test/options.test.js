'use strict';
// Options a function does not take are refused with a TypeError that names them, so that a
// misspelt option does not leave a default in force without a word; a "signal" must be one.
const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const { Qkscan, check, helperPath } = require('..');
const { inject, scratch, injectEnv, within } = require('./support');

const options = { timeout: 20000 };

// Each case: what is called, with which options, and the words the TypeError must contain.
const unknown = [
  [
    'new Qkscan(), a misspelt stop timeout',
    (path) => new Qkscan({ path, stopTimout: 5000 }),
    'new Qkscan(options): unknown option "stopTimout" (did you mean "stopTimeout"?)',
  ],
  [
    'new Qkscan(), two unknown options at once',
    (path) => new Qkscan({ path, restarts: true, verbose: true }),
    'unknown options "restarts" (did you mean "restart"?), "verbose";',
  ],
  [
    'new Qkscan(), an option of check()',
    (path) => new Qkscan({ path, timeout: 100 }),
    'unknown option "timeout"; the options are "path", "args", "env", "stderr", "stopTimeout", "restart", "signal"',
  ],
  [
    'check(), a misspelt timeout',
    (path) => check({ path, timout: 100 }),
    'check(options): unknown option "timout" (did you mean "timeout"?)',
  ],
  [
    'check(), an option of new Qkscan()',
    (path) => check({ path, restart: true }),
    'check(options): unknown option "restart"',
  ],
  [
    'helperPath(), a path spelt in capitals',
    (path) => helperPath({ PATH: path }),
    'helperPath(options): unknown option "PATH" (did you mean "path"?)',
  ],
];

describe('unknown options', () => {
  for (const [name, call, words] of unknown) {
    it(`${name}: a TypeError that names it`, async () => {
      let thrown;
      try {
        await call(inject);
      } catch (error) {
        thrown = error;
      }
      assert.ok(thrown instanceof TypeError, `${name}: ${thrown}`);
      assert.ok(thrown.message.includes(words), thrown.message);
    });
  }

  it('stop(): rejected with a TypeError, and the helper keeps listening', options, async () => {
    const work = scratch();
    try {
      const helper = work.track(new Qkscan({ path: inject, env: injectEnv(work, []) }));
      await within(helper.start(), 'start');
      await assert.rejects(helper.stop({ timout: 10 }), (error) => {
        assert.ok(error instanceof TypeError);
        assert.match(error.message, /unknown option "timout" \(did you mean "timeout"\?\)/);
        return true;
      });
      assert.equal(helper.state, 'running');
      await assert.rejects(helper.stop('soon'), TypeError);
      assert.equal(helper.state, 'running');
      const exit = await within(helper.stop({ timeout: 2000 }), 'stop');
      assert.deepEqual([exit.reason, exit.code], ['stopped', 0]);
    } finally {
      await work.remove();
    }
  });

  it('every known option, given as undefined, is taken as left out', () => {
    const helper = new Qkscan({
      path: inject,
      args: undefined,
      env: undefined,
      stderr: undefined,
      stopTimeout: undefined,
      restart: undefined,
      signal: undefined,
    });
    assert.equal(helper.state, 'idle');
  });
});

describe('the signal option', () => {
  const notSignals = [5, 'abort', {}, { aborted: false }, null, new AbortController()];
  for (const given of notSignals) {
    const shown = given instanceof AbortController ? 'an AbortController' : JSON.stringify(given);
    it(`refuses ${shown}, which is not an AbortSignal`, async () => {
      assert.throws(() => new Qkscan({ path: inject, signal: given }), {
        name: 'TypeError',
        message: '"signal" must be an AbortSignal',
      });
      await assert.rejects(check({ path: inject, signal: given }), TypeError);
    });
  }
});
