import { Qkscan, helperPath } from 'qkscan';

const qkscan = new Qkscan({ path: helperPath() });
const openDispatchDateDialog = () => console.log('dispatch-date: open the dialog');
process.once('SIGINT', () => qkscan.stop());

// #region iterate
const messages = qkscan.messages();
await qkscan.start();
for await (const { type } of messages) if (type === 'dispatch-date') openDispatchDateDialog();
// here the helper has ended for good
// #endregion iterate
console.log(`The helper has ended: ${qkscan.lastExit.reason}.`);
