'use strict';
// Checking the options of new Qkscan(), stop() and check(), and the restart policy's delays.

const DEFAULT_STOP_TIMEOUT = 1000;
const DEFAULT_CHECK_TIMEOUT = 5000;
const RESTART_DEFAULTS = Object.freeze({
  initialDelay: 1000, // before the first restart after a crash
  factor: 2, // each further restart in a row waits this much longer
  maxDelay: 60000, // but never longer than this
  resetAfter: 60000, // a helper that listened this long counts as healthy: back to initialDelay
  maxRestarts: Infinity, // restarts in a row (without a healthy run) before giving up
});
const STDERR_MODES = ['inherit', 'ignore', 'pipe'];
// The options each function takes: any other is a mistake (a misspelt "stopTimout" would
// otherwise leave the default in force without a word).
const QKSCAN_OPTIONS = ['path', 'args', 'env', 'stderr', 'stopTimeout', 'restart', 'signal'];
const CHECK_OPTIONS = ['path', 'env', 'stderr', 'timeout', 'signal'];
const STOP_OPTIONS = ['timeout'];
const HELPER_PATH_OPTIONS = ['path', 'env'];
const LONGEST_TIMER = 2 ** 31 - 1; // setTimeout fires at once for anything longer

// The number of single-letter edits that turn `a` into `b` (Levenshtein distance).
function editDistance(a, b) {
  let previous = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i += 1) {
    const current = [i];
    for (let j = 1; j <= b.length; j += 1) {
      const substitution = previous[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1);
      current.push(Math.min(previous[j] + 1, current[j - 1] + 1, substitution));
    }
    previous = current;
  }
  return previous[b.length];
}

// Throws a TypeError naming every option of `options` that `known` does not list, with the known
// option it is probably a misspelling of (two edits at most, capitals not counted).
function refuseUnknown(what, options, known) {
  const unknown = Object.keys(options).filter((name) => !known.includes(name));
  if (unknown.length === 0) return;
  const described = unknown.map((name) => {
    const lower = name.toLowerCase();
    const near = known.find((candidate) => editDistance(lower, candidate.toLowerCase()) <= 2);
    return near ? `"${name}" (did you mean "${near}"?)` : `"${name}"`;
  });
  const plural = unknown.length > 1 ? 's' : '';
  throw new TypeError(
    `${what}: unknown option${plural} ${described.join(', ')}; ` +
      `the options are ${known.map((name) => `"${name}"`).join(', ')}`,
  );
}

// An AbortSignal, or undefined. Told by its shape, as Node.js does, so that a signal of another
// realm (an Electron renderer's, a polyfill's) counts too.
function checkSignal(signal) {
  const isSignal =
    signal !== null &&
    typeof signal === 'object' &&
    typeof signal.aborted === 'boolean' &&
    typeof signal.addEventListener === 'function' &&
    typeof signal.removeEventListener === 'function';
  if (signal !== undefined && !isSignal) throw new TypeError('"signal" must be an AbortSignal');
  return signal;
}

function checkPath(name, path) {
  if (typeof path !== 'string' || path === '') {
    throw new TypeError(`${name}: "path" must be the helper's file name, a non-empty string`);
  }
  return path;
}

// A duration in milliseconds; Infinity only where it means "never".
function checkDuration(name, value, { infinite = false, least = 0 } = {}) {
  const ok =
    typeof value === 'number' &&
    value >= least &&
    (value <= LONGEST_TIMER || (infinite && value === Infinity));
  if (!ok) {
    const most = infinite ? `${LONGEST_TIMER} or Infinity` : `${LONGEST_TIMER}`;
    throw new RangeError(`"${name}" must be a number of milliseconds from ${least} to ${most}`);
  }
  return value;
}

function restartPolicy(restart) {
  if (restart === undefined || restart === null || restart === false) return null;
  if (restart !== true && typeof restart !== 'object') {
    throw new TypeError('"restart" must be true, false or an object of restart options');
  }
  const given = restart === true ? {} : restart;
  for (const key of Object.keys(given)) {
    if (!(key in RESTART_DEFAULTS)) throw new TypeError(`unknown restart option "${key}"`);
  }
  const policy = { ...RESTART_DEFAULTS, ...given };
  // A delay of at least 1 ms that never shrinks: a helper that dies at once is never restarted
  // in a tight loop, and with the default factor the pauses grow quickly.
  checkDuration('restart.initialDelay', policy.initialDelay, { least: 1 });
  checkDuration('restart.maxDelay', policy.maxDelay, { least: policy.initialDelay });
  checkDuration('restart.resetAfter', policy.resetAfter);
  if (typeof policy.factor !== 'number' || !(policy.factor >= 1) || policy.factor === Infinity) {
    throw new RangeError('"restart.factor" must be a finite number of at least 1');
  }
  const most = policy.maxRestarts;
  if (!(most === Infinity || (Number.isInteger(most) && most >= 0))) {
    throw new RangeError('"restart.maxRestarts" must be a whole number of at least 0, or Infinity');
  }
  return Object.freeze(policy);
}

// The pause before restart number `attempt` + 1 of a series (attempt counts from 0).
function restartDelay(policy, attempt) {
  return Math.min(policy.initialDelay * policy.factor ** attempt, policy.maxDelay);
}

function helperOptions(options) {
  if (options === null || typeof options !== 'object') {
    throw new TypeError('new Qkscan(options): options must be an object with the helper\'s "path"');
  }
  refuseUnknown('new Qkscan(options)', options, QKSCAN_OPTIONS);
  const { args = [], env, stderr = 'inherit' } = options;
  if (!Array.isArray(args) || args.some((arg) => typeof arg !== 'string')) {
    throw new TypeError('"args" must be an array of strings');
  }
  if (!STDERR_MODES.includes(stderr)) {
    throw new TypeError(`"stderr" must be one of ${STDERR_MODES.join(', ')}`);
  }
  return Object.freeze({
    path: checkPath('new Qkscan(options)', options.path),
    args: Object.freeze([...args]),
    env,
    stderr,
    stopTimeout: checkDuration('stopTimeout', options.stopTimeout ?? DEFAULT_STOP_TIMEOUT, {
      infinite: true,
    }),
    restart: restartPolicy(options.restart),
    signal: checkSignal(options.signal),
  });
}

// The options of stop(): none, or an object with at most a timeout.
function stopOptions(options) {
  if (options === undefined || options === null) return {};
  if (typeof options !== 'object') throw new TypeError('stop(options): options must be an object');
  refuseUnknown('stop(options)', options, STOP_OPTIONS);
  return options;
}

function helperPathOptions(options) {
  if (options === null || typeof options !== 'object') {
    throw new TypeError('helperPath(options): options must be an object');
  }
  refuseUnknown('helperPath(options)', options, HELPER_PATH_OPTIONS);
  return options;
}

function checkOptions(options) {
  if (options === null || typeof options !== 'object') {
    throw new TypeError('check(options): options must be an object with the helper\'s "path"');
  }
  refuseUnknown('check(options)', options, CHECK_OPTIONS);
  const { env, stderr = 'inherit' } = options;
  if (!STDERR_MODES.includes(stderr) || stderr === 'pipe') {
    throw new TypeError('"stderr" must be "inherit" or "ignore"');
  }
  return {
    path: checkPath('check(options)', options.path),
    env,
    stderr,
    timeout: checkDuration('timeout', options.timeout ?? DEFAULT_CHECK_TIMEOUT),
    signal: checkSignal(options.signal),
  };
}

module.exports = {
  helperOptions,
  checkOptions,
  stopOptions,
  helperPathOptions,
  checkDuration,
  restartDelay,
  RESTART_DEFAULTS,
  DEFAULT_STOP_TIMEOUT,
  DEFAULT_CHECK_TIMEOUT,
};
