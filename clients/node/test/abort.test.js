'use strict';
// An AbortSignal and Symbol.asyncDispose stop the helper as stop() does: in order, so that the keys
// it holds are given back. A start in progress rejects with an AbortError; a signal aborted
// before anything began starts nothing.
const assert = require('node:assert/strict');
const path = require('node:path');
const { describe, it } = require('node:test');
const { Qkscan, QkscanError, check } = require('..');
const {
  inject,
  fixture,
  scratch,
  read,
  sleep,
  waitForText,
  injectEnv,
  recordEvents,
  within,
} = require('./support');

const options = { timeout: 20000 };
const held = `"step":0,"verdict":"drop"`;
const replayed = `"post":"pid","pid":501,"step":0,`;

// The AbortError of an aborted start or check: a QkscanError named as Node names its own.
function assertAbortError(error, reason) {
  assert.ok(error instanceof QkscanError, String(error));
  assert.equal(error.name, 'AbortError');
  assert.equal(error.code, 'ABORT_ERR');
  assert.equal(error.cause, reason);
}

describe('the signal of new Qkscan()', () => {
  it('stops a listening helper in order: its held key is given back', options, async () => {
    const work = scratch();
    try {
      const controller = new AbortController();
      const env = injectEnv(work, [{ at: 1, type: 'keyDown', key: 12 }]); // Q, then nothing
      const helper = work.track(new Qkscan({ path: inject, env, signal: controller.signal }));
      const seen = recordEvents(helper, ['exit']);
      await within(helper.start(), 'start');
      assert.ok(await waitForText(env.QKSCAN_INJECT_RECORD, held), 'the key was not held');
      controller.abort();
      assert.equal(helper.state, 'stopping');
      const exit = await within(helper.wait(), 'the end of the run');
      assert.deepEqual(
        [exit.reason, exit.code, exit.forced],
        ['stopped', 0, null],
        'the line and the end of input should have been enough',
      );
      assert.match(read(env.QKSCAN_INJECT_RECORD), new RegExp(replayed));
      assert.equal(seen.length, 1);
      // The signal stays aborted: a new start is refused at once, and nothing is started.
      const reason = controller.signal.reason;
      await assert.rejects(helper.start(), (error) => {
        assertAbortError(error, reason);
        assert.equal(error.exit, null);
        return true;
      });
      assert.deepEqual([helper.state, helper.pid, seen.length], ['exited', null, 1]);
    } finally {
      await work.remove();
    }
  });

  it('rejects a start in progress with an AbortError, after an orderly stop', options, async () => {
    const work = scratch();
    try {
      const controller = new AbortController();
      const env = injectEnv(work, []);
      const helper = work.track(new Qkscan({ path: inject, env, signal: controller.signal }));
      const starting = helper.start();
      assert.equal(helper.state, 'starting');
      const why = new Error('the window closed');
      controller.abort(why);
      const error = await within(
        starting.then(
          () => assert.fail('started'),
          (failure) => failure,
        ),
        'the rejection',
      );
      assertAbortError(error, why);
      assert.deepEqual([error.exit.reason, error.exit.code], ['stopped', 0]);
      assert.equal(helper.lastExit, error.exit);
    } finally {
      await work.remove();
    }
  });

  it('aborted before start(): nothing is started', options, async () => {
    const work = scratch();
    try {
      const starts = work.file('starts', '');
      const env = { ...process.env, STARTS: starts };
      const signal = AbortSignal.abort();
      const helper = new Qkscan({ path: fixture('flaky'), env, signal });
      const seen = recordEvents(helper, ['message', 'exit']);
      await assert.rejects(helper.start(), (error) => {
        assertAbortError(error, signal.reason);
        return true;
      });
      await sleep(200);
      assert.equal(read(starts), '', 'a helper was started');
      assert.deepEqual([helper.state, seen], ['idle', []]);
      assert.equal(await helper.stop(), null);
    } finally {
      await work.remove();
    }
  });

  it('between two helpers: cancels the restart, and the run ends', options, async () => {
    const work = scratch();
    try {
      const controller = new AbortController();
      const starts = work.file('starts', '');
      const env = { ...process.env, STARTS: starts, CRASHES: '1' };
      const helper = work.track(
        new Qkscan({
          path: fixture('flaky'),
          env,
          signal: controller.signal,
          restart: { initialDelay: 300 },
        }),
      );
      const restarting = new Promise((resolve) => helper.once('restart', resolve));
      await within(helper.start(), 'start');
      await within(restarting, 'restart');
      controller.abort();
      const exit = await within(helper.wait(), 'the end of the run');
      assert.deepEqual([exit.reason, exit.code], ['ended', 3]);
      await sleep(500);
      assert.equal(read(starts).trim().split('\n').length, 1, 'the restart still came');
      assert.equal(helper.state, 'exited');
    } finally {
      await work.remove();
    }
  });
});

describe('Symbol.asyncDispose', () => {
  it('stops a listening helper in order, and resolves once it has ended', options, async () => {
    const work = scratch();
    try {
      const env = injectEnv(work, [{ at: 1, type: 'keyDown', key: 12 }]);
      const helper = work.track(new Qkscan({ path: inject, env }));
      await within(helper.start(), 'start');
      assert.ok(await waitForText(env.QKSCAN_INJECT_RECORD, held), 'the key was not held');
      assert.equal(await within(helper[Symbol.asyncDispose](), 'dispose'), undefined);
      assert.equal(helper.state, 'exited');
      assert.deepEqual([helper.lastExit.reason, helper.lastExit.code], ['stopped', 0]);
      assert.match(read(env.QKSCAN_INJECT_RECORD), new RegExp(replayed));
      // Again, or on an object never started: nothing to do.
      await within(helper[Symbol.asyncDispose](), 'a second dispose');
      await within(new Qkscan({ path: inject })[Symbol.asyncDispose](), 'an idle dispose');
    } finally {
      await work.remove();
    }
  });
});

describe('the signal of check()', () => {
  it('ends a check that has not answered, at once', options, async () => {
    const controller = new AbortController();
    const env = { ...process.env, HANG: '1' };
    const since = Date.now();
    const checking = check({ path: fixture('silent'), env, signal: controller.signal });
    setTimeout(() => controller.abort(), 100);
    await assert.rejects(checking, (error) => {
      assertAbortError(error, controller.signal.reason);
      return true;
    });
    const took = Date.now() - since;
    assert.ok(took < 3000, `the check took ${took} ms to end`);
  });

  it('aborted before: rejects without starting the helper', async () => {
    const signal = AbortSignal.abort();
    // A file that does not exist would reject with ENOENT had it been started.
    const missing = path.join(__dirname, 'no-such-helper');
    await assert.rejects(check({ path: missing, signal }), (error) => {
      assertAbortError(error, signal.reason);
      return true;
    });
  });

  it('an answer before the abort stands', async () => {
    const controller = new AbortController();
    assert.equal(await check({ path: inject, signal: controller.signal }), true);
    controller.abort();
  });
});
