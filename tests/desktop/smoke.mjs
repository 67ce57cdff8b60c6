// Drives the running desktop application through the engine's remote-debugging endpoint and
// checks, from inside its page, what a user would meet on a first start.
//
//   node smoke.mjs first  PORT DESKTOP_DIR OUTSIDE_DIR TOKEN OPENED_LOG XAUTHORITY
//   node smoke.mjs second PORT TOKEN
//   node smoke.mjs update PORT VERSION
//   node smoke.mjs updated PORT
//
// "first" runs against a fresh data directory: the gate has sent the page to the set-up
// screen, the bridge answers core and plug-in calls, notifications are permitted and shown,
// the engine decodes each of the message sounds,
// microphone and camera are granted, navigation away is refused and handed to the system's
// URL opener (a stand-in that appends each URL to OPENED_LOG), and the asset scheme serves an
// image of the downloads directory but not one beside it; so do the host's preview and its
// opener plug-in (whose open and reveal reach the same stand-in). Screen capture waits for the
// user: "Share" in the host's question grants it (the capture has the screen's size), "Cancel"
// refuses it. It leaves TOKEN in local storage and ends the application with exit code 7.
// "second" runs after a restart on the same data directory: local storage still holds TOKEN;
// it ends the application with exit code 0.
// "update" runs a copy of the application whose update endpoint is a local test server: the
// check offers VERSION, download_and_install puts the package in place, and the process
// plug-in restarts the application. "updated" runs in the restarted copy and ends it with
// exit code 0.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { DevTools, findPage } from './devtools.mjs';

const [phase, port, ...rest] = process.argv.slice(2);
const SOUND_NAMES = ['pager', 'icq', 'msn-messenger', 'aim', 'aol-mail', 'steam', 'discord'];
const STARTUP_MS = 90_000;

// Runs before the page's own scripts: when qwebchannel.js defines QWebChannel, wrap it so the
// channel the page opens also hands its bridge object to the test.
const CAPTURE_BRIDGE = `(() => {
  let real;
  function Captured(transport, onReady) {
    return new real(transport, (channel) => {
      window.__smokeBridge = channel.objects.bridge;
      onReady(channel);
    });
  }
  Object.defineProperty(window, 'QWebChannel', {
    configurable: true,
    get() { return real && Captured; },
    set(value) { real = value; },
  });
})();`;

// Page-side helpers: waiting for a condition, and one bridge call with a test-only call ID.
const PAGE_HELPERS = `
  const until = async (test, what) => {
    const end = Date.now() + 30000;
    while (!test()) {
      if (Date.now() > end) throw new Error('timed out waiting for ' + what);
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  let nextCallId = 900000;
  const call = (command, args) => new Promise((resolve) => {
    const bridge = window.__smokeBridge;
    const id = nextCallId++;
    bridge.reply.connect(function onReply(callId, ok, json) {
      if (callId !== id) return;
      bridge.reply.disconnect(onReply);
      resolve({ ok, value: JSON.parse(json) });
    });
    bridge.invoke(id, command, JSON.stringify(args));
  });
  const loads = (src) => new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve(image.naturalWidth + 'x' + image.naturalHeight);
    image.onerror = () => resolve('refused');
    image.src = src;
  });
  const assetUrl = (path) => 'asset://localhost/' + encodeURIComponent(path);
  const SOUND_NAMES = ${JSON.stringify(SOUND_NAMES)};
  await until(() => window.__smokeBridge, 'the web channel');
`;

async function reloadWithCapture(devtools) {
  await devtools.send('Page.enable');
  await devtools.send('Page.addScriptToEvaluateOnNewDocument', {
    source: CAPTURE_BRIDGE,
  });
  const loaded = devtools.next('Page.loadEventFired');
  await devtools.send('Page.reload', { ignoreCache: true });
  await loaded;
}

/**
 * Ends the application through the process plug-in. The application may go before the
 * evaluation is answered, so the end of the connection counts as done too.
 */
async function exitApp(devtools, code) {
  const closed = new Promise((resolve) => devtools.socket.once('close', resolve));
  devtools.socket.on('error', () => {});
  await Promise.race([
    devtools.evaluate(
      `window.__smokeBridge.invoke(999999, 'plugin:process|exit', '{"code":${code}}'), true`,
    ),
    closed,
  ]);
}

/**
 * The X display of the Xvfb that xvfb-run started with `authFile`, read from the server's
 * command line, so that xdotool reaches the application's windows.
 */
function displayOf(authFile) {
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    let args;
    try {
      args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
    } catch {
      continue; // gone meanwhile
    }
    if (!/Xvfb$/.test(args[0] ?? '') || !args.includes(authFile)) continue;
    const display = args.find((arg) => /^:\d+$/.test(arg));
    if (display) return display;
  }
  throw new Error(`no Xvfb with ${authFile}`);
}

/** Asks the page for a screen capture and answers the host's question with `key`. */
async function shareScreen(devtools, x, key) {
  const xdotool = (...args) =>
    spawnSync('xdotool', args, {
      encoding: 'utf8',
      env: { ...process.env, ...x },
    });
  const titled = () =>
    xdotool('search', '--onlyvisible', '--name', '^kelvoran$').stdout.split('\n').filter(Boolean);
  const before = titled();
  await devtools.evaluate(`(() => {
    window.__capture = navigator.mediaDevices.getDisplayMedia({ video: true, audio: false }).then(
      (stream) => {
        const track = stream.getVideoTracks()[0];
        const { width, height } = track.getSettings();
        stream.getTracks().forEach((t) => t.stop());
        return { granted: true, width, height };
      },
      (error) => ({ granted: false, error: error.name }),
    );
  })()`);
  const deadline = Date.now() + 30_000;
  let box;
  while (!(box = titled().find((id) => !before.includes(id)))) {
    assert.ok(Date.now() < deadline, 'the host asks before it shares the screen');
    await sleep(100);
  }
  await sleep(300);
  xdotool('windowfocus', '--sync', box);
  xdotool('key', key);
  return devtools.evaluate('window.__capture');
}

async function firstStart(devtools, desktopDir, outsideDir, token, openedLog, authFile) {
  const seen = await devtools.evaluate(`(async () => {
    ${PAGE_HELPERS}
    await until(() => document.body.innerText.includes('Peer to peer comms system'),
                'the set-up screen');
    const result = {
      path: location.pathname,
      title: document.title,
      text: document.body.innerText,
      hasIdentity: await call('has_identity', {}),
      unknown: await call('no_such_command', {}),
      missingKey: await call('update_display_name', {}),
      permissionPlugin: await call('plugin:notification|is_permission_granted', {}),
      badPluginArgs: await call('plugin:process|exit', { code: 'soon' }),
      notificationPermission: Notification.permission,
      notification: await new Promise((resolve) => {
        const shown = new Notification('smoke', { body: 'a desktop notification' });
        shown.onshow = () => resolve('shown');
        shown.onerror = () => resolve('error');
        setTimeout(() => resolve('not shown'), 5000);
      }),
      sounds: await Promise.all(SOUND_NAMES.map((name) => new Promise((resolve) => {
        const audio = new Audio('/sounds/' + name + '.mp3');
        audio.oncanplaythrough = () =>
          resolve({ name, state: 'playable', seconds: Math.round(audio.duration * 10) / 10 });
        audio.onerror = () => resolve({ name, state: 'error ' + audio.error?.code });
        setTimeout(() => resolve({ name, state: 'not loaded' }), 10000);
      }))),
      media: await navigator.mediaDevices.getUserMedia({ audio: true, video: true }).then(
        (stream) => stream.getTracks().map((track) => track.kind).sort().join(','),
        (error) => error.name,
      ),
      insideImage: await loads(assetUrl(${JSON.stringify(`${desktopDir}/pixel.png`)})),
      outsideImage: await loads(assetUrl(${JSON.stringify(`${outsideDir}/pixel.png`)})),
      preview: await call('file_preview', { path: ${JSON.stringify(`${desktopDir}/pixel.png`)} }),
      outsidePreview: await call('file_preview', {
        path: ${JSON.stringify(`${outsideDir}/pixel.png`)},
      }),
      opened: await call('plugin:opener|open_path', {
        path: ${JSON.stringify(`${desktopDir}/pixel.png`)},
      }),
      revealed: await call('plugin:opener|reveal_path', {
        path: ${JSON.stringify(`${desktopDir}/pixel.png`)},
      }),
      outsideOpen: await call('plugin:opener|open_path', {
        path: ${JSON.stringify(`${outsideDir}/pixel.png`)},
      }),
    };
    location.assign('https://example.invalid/away');
    await new Promise((r) => setTimeout(r, 1500));
    result.afterNavigation = location.href;
    localStorage.setItem('kelvoran:smoke', ${JSON.stringify(token)});
    return result;
  })()`);

  assert.equal(seen.path, '/setup', 'the gate sends a fresh start to /setup');
  assert.equal(seen.title, 'kelvoran');
  for (const text of ['kelvoran', 'Peer to peer comms system', 'End-to-end encrypted messaging']) {
    assert.ok(seen.text.includes(text), `the set-up screen shows "${text}"`);
  }
  assert.deepEqual(seen.hasIdentity, { ok: true, value: false });
  assert.deepEqual(seen.unknown, {
    ok: false,
    value: 'unknown command: no_such_command',
  });
  assert.deepEqual(seen.missingKey, {
    ok: false,
    value: 'command update_display_name missing required key displayName',
  });
  assert.deepEqual(seen.permissionPlugin, { ok: true, value: true });
  assert.equal(seen.badPluginArgs.ok, false);
  assert.match(
    seen.badPluginArgs.value,
    /^invalid args `code` for command `plugin:process\|exit`: /,
  );
  assert.equal(seen.notificationPermission, 'granted');
  assert.equal(seen.notification, 'shown', 'web notifications reach the desktop');
  for (const sound of seen.sounds) {
    assert.equal(sound.state, 'playable', `the engine decodes the sound "${sound.name}"`);
    assert.ok(
      sound.seconds >= 0.2 && sound.seconds <= 0.9,
      `${sound.name} lasts ${sound.seconds} s`,
    );
  }
  assert.equal(seen.media, 'audio,video', 'our page may use the microphone and the camera');
  assert.equal(seen.insideImage, '1x1', 'an image in the downloads directory is previewed');
  assert.equal(seen.outsideImage, 'refused', 'an image outside the downloads directory is not');
  assert.equal(seen.preview.ok, true, 'the host previews a downloaded image');
  const { mime, width, height } = seen.preview.value;
  assert.deepEqual({ mime, width, height }, { mime: 'image/png', width: 1, height: 1 });
  assert.deepEqual(seen.outsidePreview, {
    ok: false,
    value: 'no preview for pixel.png: not in the downloads directory',
  });
  assert.deepEqual(seen.opened, { ok: true, value: null });
  assert.deepEqual(seen.revealed, { ok: true, value: null });
  assert.deepEqual(seen.outsideOpen, {
    ok: false,
    value: `not in the downloads directory: ${outsideDir}/pixel.png`,
  });
  assert.equal(seen.afterNavigation, 'app://main/setup', 'navigation away is refused');
  // The opener's two requests and the refused link, each handed to the system's opener.
  const deadline = Date.now() + 10_000;
  const opened = () => (existsSync(openedLog) ? readFileSync(openedLog, 'utf8') : '');
  while (opened().split('\n').length < 4 && Date.now() < deadline) await sleep(100);
  const lines = opened().trim().split('\n');
  assert.equal(lines.length, 3, `three URLs opened: ${lines.join(', ')}`);
  assert.ok(lines.includes('https://example.invalid/away'), 'the refused link goes to the browser');
  assert.ok(
    lines.some((line) => line.endsWith('/Desktop/pixel.png')),
    'the file is opened',
  );
  assert.ok(
    lines.some((line) => /\/Desktop\/?$/.test(line)),
    'its folder is shown',
  );
  console.log('desktop smoke: set-up screen shown at /setup, bridge and plug-in calls answered');
  console.log(
    `desktop smoke: sounds decoded: ${seen.sounds.map((s) => `${s.name} ${s.seconds} s`).join(', ')}`,
  );

  const x = { DISPLAY: displayOf(authFile), XAUTHORITY: authFile };
  assert.deepEqual(await shareScreen(devtools, x, 'alt+s'), {
    granted: true,
    width: 1280,
    height: 1024,
  });
  assert.deepEqual(await shareScreen(devtools, x, 'Escape'), {
    granted: false,
    error: 'NotAllowedError',
  });
  console.log('desktop smoke: the screen is shared after "Share", refused after "Cancel"');

  await exitApp(devtools, 7);
}

async function secondStart(devtools, token) {
  const seen = await devtools.evaluate(`(async () => {
    ${PAGE_HELPERS}
    await until(() => location.pathname === '/setup', 'the gate');
    return { stored: localStorage.getItem('kelvoran:smoke') };
  })()`);
  assert.equal(seen.stored, token, 'local storage survives a restart');
  console.log('desktop smoke: local storage kept across a restart');
  await exitApp(devtools, 0);
}

async function updateAndRestart(devtools, version) {
  const seen = await devtools.evaluate(`(async () => {
    ${PAGE_HELPERS}
    const offer = await call('plugin:updater|check', {});
    const installed = await call('plugin:updater|download_and_install', { version: offer.value && offer.value.version });
    const status = await call('plugin:updater|status', {});
    return { offer, installed, status };
  })()`);
  assert.equal(seen.offer.ok, true, JSON.stringify(seen.offer));
  assert.equal(seen.offer.value.version, version);
  assert.deepEqual(seen.installed, { ok: true, value: null });
  assert.deepEqual(seen.status.value, { phase: 'idle', downloaded: 0, total: null });
  console.log(`desktop smoke: update ${version} installed; restarting`);
  const closed = new Promise((resolve) => devtools.socket.once('close', resolve));
  devtools.socket.on('error', () => {});
  await Promise.race([
    devtools.evaluate(`window.__smokeBridge.invoke(999998, 'plugin:process|restart', '{}'), true`),
    closed,
  ]);
}

const page = await findPage(port, STARTUP_MS);
const devtools = await DevTools.connect(page.webSocketDebuggerUrl);
try {
  await reloadWithCapture(devtools);
  if (phase === 'first') await firstStart(devtools, ...rest);
  else if (phase === 'second') await secondStart(devtools, ...rest);
  else if (phase === 'update') await updateAndRestart(devtools, ...rest);
  else if (phase === 'updated') await exitApp(devtools, 0);
  else throw new Error(`unknown phase ${phase}`);
} finally {
  devtools.close();
}
