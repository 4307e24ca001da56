import { Qkscan, helperPath } from 'qkscan'; // or: const { Qkscan, helperPath } = require('qkscan');

// Your own words for each condition (see "One code per condition").
function explain(error) {
  switch (error.code) {
    case 'UNSUPPORTED_PLATFORM':
      return 'Scanning is not available on this system.';
    case 'HELPER_NOT_FOUND':
      return `The scanner helper is missing. ${error.message}`;
    case 'PERMISSION_REQUIRED':
      return `Scanning needs a permission (${error.reason}): ${error.text}`;
    default:
      return error.message;
  }
}

let qkscan;
try {
  qkscan = new Qkscan({ path: helperPath(), restart: true });
  qkscan.on('dispatch-date', () => console.log('dispatch-date: open the dialog'));
  await qkscan.start(); // resolves once the helper has printed "ready"
} catch (error) {
  console.error(explain(error));
  process.exit(1);
}
console.log('Listening; Ctrl-C stops.');
// Ctrl-C reaches only this process: the helper has a process group of its own.
process.once('SIGINT', async () => {
  const exit = await qkscan.stop(); // gives back held keys; resolves with how the helper ended
  console.log(`Stopped (${exit.reason}).`);
});
