import { Command } from '@tauri-apps/plugin-shell';
import { getCurrentWindow } from '@tauri-apps/api/window';

// What the application does with a message; here it only logs it.
function handle(event, message) {
  console.log(message ? `${event}: ${message}` : event);
}

const command = Command.sidecar('binaries/qkscan');
command.stdout.on('data', (line) => {
  let parsed;
  try {
    parsed = JSON.parse(line);
  } catch {
    return;
  }
  handle(parsed.event, parsed.message); // any member order; ignore unknown events
});
command.on('close', ({ code, signal }) => console.log('qkscan ended', code ?? signal));
const child = await command.spawn();

// To stop it when the window closes: a line on its standard input.
await getCurrentWindow().onCloseRequested(async () => {
  await child.write('\n');
});
