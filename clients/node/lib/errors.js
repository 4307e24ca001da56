'use strict';
// The error a start() or check() promise rejects with, and helperPath() throws. Each condition an
// application acts on has one code, whichever of them reports it:
// - 'UNSUPPORTED_PLATFORM': no helper can tap input on this host, so no permission would help;
// - 'HELPER_NOT_FOUND': the host is supported, but there is no helper here to run;
// - 'PERMISSION_REQUIRED': the user must grant a permission (`reason` says which).
const { host } = require('./host');
const { permissionReason } = require('./permission');

function describeEnd(exit) {
  if (exit.signal) return `signal ${exit.signal}`;
  return `status ${exit.code}`;
}

// Why the helper did not start listening, as the error's code, message and reason.
function startFailure(path, exit) {
  switch (exit.reason) {
    case 'spawn-failed':
      return {
        code: (exit.error && exit.error.code) || 'SPAWN_FAILED',
        message: `qkscan could not be started from ${path}: ${exit.error && exit.error.message}`,
      };
    case 'unsupported-platform':
      return unsupported();
    case 'permission-required':
      return {
        code: 'PERMISSION_REQUIRED',
        message: `qkscan may not tap input: ${exit.text || 'the permission is missing'}`,
        reason: permissionReason(exit.text),
      };
    case 'stopped':
      return { code: 'STOPPED', message: 'qkscan was stopped before it was ready' };
    default:
      return { code: 'ENDED', message: `qkscan ended before it was ready (${describeEnd(exit)})` };
  }
}

function unsupported() {
  return {
    code: 'UNSUPPORTED_PLATFORM',
    message:
      `qkscan cannot tap input on ${host.platform}: ` +
      'its helper works on macOS, Windows and Linux only',
    reason: 'unsupported-platform',
  };
}

class QkscanError extends Error {
  // `code` says what went wrong; `exit` is how the helper ended (null when it still runs, as
  // after a check that timed out and whose kill has not been confirmed, or when none was started);
  // `reason` says why the permission is missing ('not-trusted', 'tap-refused', 'input-access'),
  // or 'unsupported-platform' with that code; `cause` is the system's error, or the reason of an
  // AbortSignal, if there is one.
  constructor(message, code, { exit = null, reason = null, cause } = {}) {
    const underlying = cause ?? (exit && exit.error) ?? undefined;
    super(message, underlying !== undefined ? { cause: underlying } : undefined);
    this.name = 'QkscanError';
    this.code = code;
    this.reason = reason;
    this.exit = exit;
    this.text = exit ? exit.text : '';
  }

  static fromExit(path, exit) {
    const { code, message, reason } = startFailure(path, exit);
    return new QkscanError(message, code, { exit, reason });
  }

  static unsupportedPlatform(exit = null) {
    const { code, message, reason } = unsupported();
    return new QkscanError(message, code, { exit, reason });
  }

  // What an AbortSignal ends: named 'AbortError' with the code 'ABORT_ERR', as Node's own
  // cancellable operations reject, and with the signal's reason as its cause; still a
  // QkscanError, with the exit object when a helper had been started.
  static aborted(what, signal, exit = null) {
    const error = new QkscanError(`${what} was aborted`, 'ABORT_ERR', {
      exit,
      cause: signal.reason,
    });
    error.name = 'AbortError';
    return error;
  }
}

module.exports = { QkscanError, describeEnd };
