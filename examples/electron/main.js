// main.js: the main process of an Electron application that opens its dispatch-date dialog
// when a scanner reads the QKDATUM barcode.
const { app, BrowserWindow, dialog, ipcMain, shell } = require('electron');
const { Qkscan, check, helperPath } = require('qkscan');

let mainWindow = null;
let qkscan = null; // stays null where there is no helper: the application works without scanning

// The application's own words for each reason; without one, the helper's Slovak text.
const PERMISSION_TEXTS = {
  'not-trusted':
    'Allow MyApp under System Settings › Privacy & Security › Accessibility, then turn scanning on again.',
  'tap-refused':
    'Check that MyApp is allowed under Accessibility and Input Monitoring, then quit and reopen it.',
  'input-access':
    'Ask your administrator to add you to the "input" group and to install the udev rule for ' +
    '/dev/uinput, then log out, log in and reopen MyApp.',
};
const ACCESSIBILITY_PANE =
  'x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility';

// #region helper
// The helper in the packaged app (see "Where the helper goes"), or while developing the one in
// the platform package npm installed; null where there is none to run.
function findHelper() {
  try {
    return helperPath();
  } catch (error) {
    // No helper can tap input on this system: leave scanning out, say nothing.
    if (error.code === 'UNSUPPORTED_PLATFORM') return null;
    // The helper is missing from this installation (left out by --omit=optional, or by the
    // packaging): the message lists where it looked and how to get one.
    if (error.code === 'HELPER_NOT_FOUND') {
      console.error(error.message);
      dialog.showErrorBox('Scanner', 'Scanning is not available: reinstall MyApp to get it back.');
      return null;
    }
    throw error;
  }
}
// #endregion helper

// #region start
// Also what a menu item "turn scanning on" calls, once the user has granted the permission.
async function startListening() {
  try {
    await qkscan.start();
  } catch (error) {
    if (error.code === 'UNSUPPORTED_PLATFORM') {
      qkscan = null; // a helper of its own, yet nothing to tap here: no scanning after all
      return;
    }
    if (error.code === 'PERMISSION_REQUIRED') {
      await showPermissionText(PERMISSION_TEXTS[error.reason] ?? error.text);
    } else if (error.code !== 'STOPPED') {
      dialog.showErrorBox('Scanner', error.message);
    }
  }
}
// #endregion start

// Only macOS has a settings pane to open; elsewhere the text says what to do.
async function showPermissionText(message) {
  if (process.platform !== 'darwin') {
    await dialog.showMessageBox({ type: 'warning', message });
    return;
  }
  const buttons = ['Open System Settings', 'OK'];
  const { response } = await dialog.showMessageBox({ type: 'warning', message, buttons });
  if (response === 0) await shell.openExternal(ACCESSIBILITY_PANE);
}

app.whenReady().then(async () => {
  mainWindow = new BrowserWindow({ width: 800, height: 600 });
  await mainWindow.loadFile('index.html');
  const path = findHelper();
  if (!path) return;
  qkscan = new Qkscan({ path, restart: true, stderr: 'pipe' });
  // Open the dispatch-date dialog: the renderer shows it.
  qkscan.on('dispatch-date', () => mainWindow.webContents.send('dispatch-date'));
  qkscan.on('re-enabled', () =>
    console.warn('qkscan: the tap had been switched off; it is on again'),
  );
  qkscan.on('restart', ({ exit, delay }) =>
    console.warn(`qkscan ended (${exit.signal ?? exit.code}); starting it again in ${delay} ms`),
  );
  qkscan.on('stderr', (line) => console.warn(`qkscan: ${line}`));
  await startListening();
});

// For a settings screen: is the permission there? (It never prompts the user.)
ipcMain.handle('scanner-permission', async () => {
  if (!qkscan) return 'unavailable';
  try {
    return (await check({ path: helperPath() })) ? 'present' : 'missing';
  } catch (error) {
    if (error.code === 'UNSUPPORTED_PLATFORM') return 'unavailable';
    throw error;
  }
});

// Stop the helper before quitting, so that it gives back any keys it holds; quit once it has
// ended (at most 2 × stopTimeout later). Were the app to die instead, the helper would see its
// standard input close and stop by itself.
app.on('before-quit', (event) => {
  if (!qkscan || qkscan.pid === null) return; // no helper runs
  event.preventDefault();
  qkscan.stop().finally(() => app.quit());
});
