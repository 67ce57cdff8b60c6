// The README's "Try it on one machine" path with the real desktop application: alice's
// scripts/run.sh starts the discovery server and her window, bob's finds that server and starts
// only his window, each on its own data directory (and debugging port), on one X display.
// Each sets up an identity; bob copies his peer ID from the sidebar's footer, alice pastes it
// into the Add Contact dialog, bob accepts; alice's message reaches bob and shows delivered,
// then read once bob opens the conversation; bob's reply reaches alice, unread until she turns
// to her window. Alice then makes a group with bob in the sidebar's form and both chat in it.
// She sends bob a file and shares a folder, each chosen in the application's own file dialog
// (typed into it with xdotool); bob accepts, downloads all and opens the file. Last, alice
// video-calls bob (fake camera and microphone): bob answers, alice mutes, turns her camera off
// and on, shares her screen once she has said "Share" in the host's question, and hangs up;
// both conversations then show the call.
// A third start on alice's data directory is refused. Last, both end cleanly on
// SIGTERM, and each data directory holds its own database, identity and web-view storage, with
// no page storage in the shared home.
//
//   node exchange.mjs
//
// Runs inside tests/lib/in-private-net.sh (127.0.0.1:8787 is ours alone) under xvfb-run.
// KELVORAN_SCREENSHOTS=DIR also saves each window's picture at each step into DIR.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir, homedir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { DevTools, findPage } from './devtools.mjs';

const RUN_SCRIPT = fileURLToPath(new URL('../../scripts/run.sh', import.meta.url));
const REUSE_LINE =
  '[run] a discovery server already answers on 127.0.0.1:8787; this instance uses it';
const PASSWORD = 'Amber-Orchard-31';
const STARTUP_MS = 60_000;
/** An Argon2 derivation, a request through the server, ICE: on a busy two-core machine. */
const STEP_MS = 60_000;
const SHOTS = process.env.KELVORAN_SCREENSHOTS;

/** A child process whose output is kept for the failure report. */
class Child {
  constructor(name, command, args, env = {}) {
    this.name = name;
    this.output = [];
    this.process = spawn(command, args, {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    for (const stream of [this.process.stdout, this.process.stderr]) {
      stream.setEncoding('utf8');
      stream.on('data', (text) => {
        this.output.push(...text.split('\n').filter(Boolean));
        this.output.splice(0, Math.max(0, this.output.length - 200));
      });
    }
    this.exited = new Promise((resolve) => {
      this.process.once('exit', (code, signal) => resolve(code ?? signal));
      this.process.once('error', (error) => resolve(String(error)));
    });
  }

  /**
   * Sends SIGTERM to `pid` (by default the child itself) and waits for the child; answers its
   * exit code (or the signal's name when it had to be killed).
   */
  async stop(pid = this.process.pid) {
    if (this.process.exitCode === null && this.process.signalCode === null) {
      process.kill(pid, 'SIGTERM');
    }
    const killer = setTimeout(() => this.process.kill('SIGKILL'), 15_000);
    try {
      return await this.exited;
    } finally {
      clearTimeout(killer);
    }
  }

  report() {
    return `--- ${this.name}\n${this.output.join('\n')}`;
  }
}

// Page-side helpers, put before each expression evaluated in a window.
const HELPERS = `
  const $ = (selector, root = document) => root.querySelector(selector);
  const $$ = (selector, root = document) => [...root.querySelectorAll(selector)];
  const byText = (selector, text, root = document) =>
    $$(selector, root).find((element) => element.textContent.trim() === text) ?? null;
  const labelled = (text) => {
    const label = byText('label', text);
    return label ? document.getElementById(label.htmlFor) : null;
  };
  const contactRow = (peerId) =>
    $('section[aria-label="contacts"] [aria-label^="Avatar for ' + peerId.slice(-6) + '"]')
      ?.closest('button') ?? null;
  const messageRow = (text) =>
    $$('[data-message-id]').find((row) => row.textContent.includes(text)) ?? null;
`;

/** One application window, driven like a user would: real mouse, keyboard and clipboard. */
/** The application started by the run script `parent`, if it runs. */
function applicationOf(parent) {
  const read = (path) => {
    try {
      return readFileSync(path, 'utf8');
    } catch {
      return ''; // gone meanwhile
    }
  };
  return read(`/proc/${parent}/task/${parent}/children`)
    .split(' ')
    .filter(Boolean)
    .map(Number)
    .find((pid) => read(`/proc/${pid}/comm`).trim() === 'kelvoran');
}

/** Starts scripts/run.sh on `dataDir`. */
function runScript(name, dataDir, env = {}) {
  return new Child(name, RUN_SCRIPT, [], {
    KELVORAN_DATA_DIR: dataDir,
    ...env,
  });
}

class AppWindow {
  /** The window a user last turned to. */
  static front = null;
  /** Every run script started, for the failure report and the teardown. */
  static started = [];
  /** Every window opened. */
  static opened = [];

  static async open(name, dataDir, port) {
    const app = runScript(name, dataDir, {
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      // A display has no camera or microphone: the engine's stand-ins take their place.
      QTWEBENGINE_CHROMIUM_FLAGS: '--use-fake-device-for-media-stream',
    });
    AppWindow.started.push(app);
    const page = await findPage(port, STARTUP_MS);
    const devtools = await DevTools.connect(page.webSocketDebuggerUrl);
    const window = new AppWindow(name, app, devtools);
    AppWindow.opened.push(window);
    return window;
  }

  constructor(name, app, devtools) {
    this.name = name;
    this.app = app;
    this.devtools = devtools;
    this.console = [];
    devtools.on('Runtime.consoleAPICalled', ({ type, args }) => {
      this.console.push(`${type}: ${args.map((a) => a.value ?? a.description).join(' ')}`);
      this.console.splice(0, Math.max(0, this.console.length - 200));
    });
    void devtools.send('Runtime.enable');
  }

  /** Evaluates `expression` with the helpers in scope; an element answers true. */
  evaluate(expression) {
    return this.devtools.evaluate(`(async () => {
      ${HELPERS}
      const value = await (${expression});
      return value instanceof Node ? true : value;
    })()`);
  }

  /** Waits until `expression` (page-side, helpers in scope) is truthy; answers its value. */
  async waitFor(expression, what, timeoutMs = STEP_MS) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.evaluate(expression);
      if (value) return value;
      if (Date.now() > deadline)
        throw new Error(`${this.name}: waited ${timeoutMs} ms for ${what}`);
      await sleep(200);
    }
  }

  /** A real click in the middle of the element that `expression` finds. */
  async click(expression, what) {
    const point = await this.hover(expression, what);
    for (const type of ['mousePressed', 'mouseReleased']) {
      await this.devtools.send('Input.dispatchMouseEvent', {
        type,
        ...point,
        button: 'left',
        clickCount: 1,
      });
    }
  }

  /**
   * Moves the mouse to the middle of the element that `expression` finds; answers where. The
   * window comes to the front first, as a window manager would do for a user's pointer: with
   * no window manager on the display, no window is active otherwise.
   */
  async hover(expression, what) {
    await this.toFront();
    const point = await this.waitFor(
      `(() => {
        const element = ${expression};
        if (!element || element.getClientRects().length === 0 || element.disabled) return null;
        element.scrollIntoView({ block: 'center' });
        const box = element.getBoundingClientRect();
        return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
      })()`,
      what,
    );
    await this.devtools.send('Input.dispatchMouseEvent', {
      type: 'mouseMoved',
      ...point,
    });
    return point;
  }

  async toFront() {
    // Another window may have taken the focus meanwhile (a notification shown or clicked,
    // say): only a window that still holds it is left as it is.
    if (AppWindow.front === this && (await this.evaluate('document.hasFocus()'))) return;
    await this.devtools.send('Page.bringToFront');
    AppWindow.front = this;
  }

  /** Types into the focused element. */
  async type(text) {
    await this.devtools.send('Input.insertText', { text });
  }

  async pressEnter() {
    const key = { key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13 };
    await this.devtools.send('Input.dispatchKeyEvent', {
      type: 'keyDown',
      text: '\r',
      ...key,
    });
    await this.devtools.send('Input.dispatchKeyEvent', {
      type: 'keyUp',
      ...key,
    });
  }

  /** Ctrl+V: the engine reads the system clipboard. */
  async paste() {
    const key = {
      key: 'v',
      code: 'KeyV',
      windowsVirtualKeyCode: 86,
      modifiers: 2,
    };
    await this.devtools.send('Input.dispatchKeyEvent', {
      type: 'rawKeyDown',
      ...key,
    });
    await this.devtools.send('Input.dispatchKeyEvent', {
      type: 'keyUp',
      ...key,
    });
  }

  async fill(label, text) {
    await this.click(`labelled(${JSON.stringify(label)})`, `the field "${label}"`);
    await this.type(text);
  }

  async screenshot(step) {
    if (!SHOTS) return;
    const { data } = await this.devtools.send('Page.captureScreenshot', {
      format: 'png',
    });
    writeFileSync(join(SHOTS, `${this.name}-${step}.png`), Buffer.from(data, 'base64'));
  }

  /** From the landing view through the set-up form to the frame. */
  async createIdentity() {
    await this.waitFor(
      `document.body?.innerText.includes('Peer to peer comms system')`,
      'set-up screen',
      STARTUP_MS,
    );
    await this.screenshot('1-landing');
    await this.click(`byText('button', 'Enter')`, 'the "Enter" button');
    await this.fill('Username', this.name);
    await this.fill('Password (min 8 characters)', PASSWORD);
    await this.fill('Confirm password', PASSWORD);
    await this.screenshot('2-setup-form');
    await this.click(`byText('button', 'Create Identity')`, 'the "Create Identity" button');
    await this.waitFor(`$('[data-testid="frame"]')`, 'frame');
    return this.waitFor(`window.__kelvoranNetwork?.snapshot().localPeerId`, 'peer ID');
  }

  /**
   * Types `text` into the open conversation and sends it. The recipient's window must have
   * lost the focus first: without a window manager the focus moves with the click, and a
   * window that hears of it only after the message has arrived reads the message at once
   * (its sender then sees "read" where the test waits for "delivered", and no unread count).
   */
  async sendMessage(text) {
    const composer = `$('section[aria-label^="Conversation with "] [aria-label^="Message "]')`;
    const others = AppWindow.opened.filter((other) => other !== this);
    // Without a window manager a raise now and then leaves the focus where it was: raise again.
    for (let attempt = 1; ; attempt += 1) {
      await this.click(composer, 'the composer');
      try {
        for (const other of others) {
          await other.waitFor(
            '!document.hasFocus()',
            `${other.name}'s window to lose the focus`,
            STEP_MS / 3,
          );
        }
        break;
      } catch (error) {
        if (attempt === 3) throw error;
        // Give this window the X input focus itself, as a window manager would on a click.
        const main = xWindowsOf(this)[0];
        if (main) spawnSync('xdotool', ['windowfocus', '--sync', main]);
        AppWindow.front = null;
      }
    }
    await this.type(text);
    await this.pressEnter();
  }

  /** Ends the window with SIGTERM; answers the run script's exit code. */
  async close() {
    this.devtools.close();
    const pid = this.app.process.exitCode === null ? applicationOf(this.app.process.pid) : null;
    return this.app.stop(pid ?? this.app.process.pid);
  }

  report() {
    return `--- page ${this.name}\n${this.console.join('\n')}`;
  }
}

/** Names under `dir`, `depth` levels deep, as relative paths. */
function listing(dir, depth) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const inner = entry.isDirectory() && depth > 1 ? listing(join(dir, entry.name), depth - 1) : [];
    return [entry.name, ...inner.map((name) => `${entry.name}/${name}`)];
  });
}

async function exchange(alice, bob) {
  const [aliceId, bobId] = await Promise.all([alice.createIdentity(), bob.createIdentity()]);
  assert.notEqual(aliceId, bobId);

  // Bob copies his ID from the footer; alice pastes it through the system clipboard.
  await bob.click(
    `$('nav[aria-label="Sidebar"] footer button[title="Copy peer ID"]')`,
    'the footer peer ID',
  );
  await bob.waitFor(`$('nav[aria-label="Sidebar"] footer button[title="Copied!"]')`, '"Copied!"');
  await bob.screenshot('3-frame');
  await alice.click(`$('button[aria-label="Add contact"]')`, 'the "Add contact" button');
  await alice.click(`$('#add-contact-peer-id')`, 'the peer ID field');
  await alice.paste();
  const pasted = await alice.waitFor(`$('#add-contact-peer-id').value`, 'pasted peer ID');
  assert.equal(
    pasted,
    bobId,
    "the clipboard carries bob's whole peer ID from one window to the other",
  );
  await alice.screenshot('3-add-contact');
  await alice.click(`byText('button', 'Send Request')`, 'the "Send Request" button');

  const requests = `$('section[aria-label="contact requests"]')`;
  await bob.waitFor(`${requests}?.textContent.includes('alice')`, "alice's request");
  await bob.click(`byText('button', 'accept', ${requests})`, 'the "accept" button');
  await bob.waitFor(`!${requests}`, 'the answered request to go');

  // Sent before the data channel opens, the message waits in the queue and leaves with it.
  const bobRow = `contactRow(${JSON.stringify(bobId)})`;
  await alice.click(bobRow, "bob's contact row");
  const hello = 'Hello bob, this is alice on the desktop';
  await alice.sendMessage(hello);
  await alice.waitFor(
    `messageRow(${JSON.stringify(hello)})?.querySelector('[aria-label="Delivered to peer"]')`,
    'the delivered mark',
  );
  const aliceRow = `contactRow(${JSON.stringify(aliceId)})`;
  await bob.waitFor(`${aliceRow}?.querySelector('[aria-label="1 unread"]')`, 'the unread badge');
  await bob.click(aliceRow, "alice's contact row");
  await bob.waitFor(`messageRow(${JSON.stringify(hello)})`, "alice's message");
  await alice.waitFor(
    `messageRow(${JSON.stringify(hello)})?.querySelector('[aria-label="Read by recipient"]')`,
    'the read mark once bob looks at the conversation',
  );

  const reply = 'Hi alice, bob here';
  await bob.sendMessage(reply);
  await alice.waitFor(`messageRow(${JSON.stringify(reply)})`, "bob's reply");
  await bob.waitFor(
    `messageRow(${JSON.stringify(reply)})?.querySelector('[aria-label="Delivered to peer"]')`,
    "the reply's delivered mark",
  );
  // Alice was looking at bob's window: her conversation counts the reply unread until she
  // turns back to her own window, which then reads it.
  await alice.waitFor(`${bobRow}?.querySelector('[aria-label="1 unread"]')`, 'the unread reply');
  await alice.toFront();
  await alice.waitFor(
    `!${bobRow}.querySelector('[aria-label$=" unread"]')`,
    'the unread count to clear',
  );
  await bob.waitFor(
    `messageRow(${JSON.stringify(reply)})?.querySelector('[aria-label="Read by recipient"]')`,
    "the reply's read mark",
  );
  await Promise.all([alice.screenshot('4-conversation'), bob.screenshot('4-conversation')]);

  await groupChat(alice, bob);

  if (SHOTS) {
    await bob.click(aliceRow, "alice's contact row");
    await bob.hover(`messageRow(${JSON.stringify(hello)})`, "alice's message");
    await bob.click(`$('[aria-label="React to message"]')`, 'the "React to message" button');
    await bob.screenshot('4-message-actions');
    for (const window of [alice, bob]) {
      await window.click(`$('button[aria-label="Settings"]')`, 'the "Settings" button');
      await window.waitFor(`$('section[aria-label="Identity"]')`, 'the settings screen');
      await window.screenshot('5-settings');
      await window.click(`$('button[aria-label="Close settings"]')`, 'the settings "×"');
    }
  }
  return [aliceId, bobId];
}

/**
 * Alice makes a group with bob in the sidebar's form; bob is a member at once, sees it unread,
 * and the two chat in it with their names on the messages.
 */
async function groupChat(alice, bob) {
  const name = 'desktop crew';
  const groups = `$('section[aria-label="groups"]')`;
  const form = `$('form[aria-label="New group"]')`;
  const view = `$('section[aria-label="Group ${name}"]')`;
  const groupRow = `byText('button', ${JSON.stringify(name)}, ${groups}) ?? $$('button', ${groups}).find((b) => b.textContent.startsWith(${JSON.stringify(name)}))`;
  const inView = (text) =>
    `$$('[data-message-id]', ${view}).find((row) => row.textContent.includes(${JSON.stringify(text)}))`;
  const send = async (window, text) => {
    await window.click(
      `${view}?.querySelector('[aria-label="Message ${name}"]')`,
      'the group composer',
    );
    await window.type(text);
    await window.pressEnter();
  };

  await alice.click(`byText('button', '+ new group', ${groups})`, 'the "+ new group" button');
  await alice.click(`${form}?.querySelector('input[aria-label="Group name"]')`, 'the group name');
  await alice.type(name);
  await alice.click(
    `$$('label', ${form}).find((label) => label.textContent.trim() === 'bob')?.querySelector('input')`,
    "bob's checkbox",
  );
  await alice.screenshot('6-new-group-form');
  await alice.click(`byText('button', 'create', ${form})`, 'the "create" button');
  await alice.waitFor(view, 'the new group to open');

  const hello = 'Hello crew, alice here';
  await send(alice, hello);
  await bob.waitFor(
    `${groups}?.querySelector('[aria-label="1 unread"]')`,
    'the group joined from the invitation, unread',
  );
  await bob.screenshot('6-group-invited');
  await bob.click(groupRow, 'the group in the sidebar');
  await bob.waitFor(
    `${inView(hello)}?.textContent.includes('alice')`,
    "alice's group message with her name",
  );
  const reply = 'bob in the crew';
  await send(bob, reply);
  await alice.waitFor(
    `${inView(reply)}?.textContent.includes('bob')`,
    "bob's group reply with his name",
  );
  await alice.waitFor(
    `${inView(hello)}?.querySelector('[aria-label="Read by recipient"]')`,
    "the group message's read mark",
  );
  await alice.click(
    `${view}?.querySelector('button[aria-label="2 members"]') ?? byText('button', '2 members', ${view})`,
    'the member count',
  );
  await alice.waitFor(`${view}?.querySelector('[aria-label="Members"]')`, 'the member panel');
  await Promise.all([alice.screenshot('6-group-members'), bob.screenshot('6-group')]);
}

/**
 * The application's visible top-level X windows titled "kelvoran": its main window and the
 * dialogs it shows (pop-ups such as a completer's have no title).
 */
function xWindowsOf(window) {
  const pid = applicationOf(window.app.process.pid);
  const args = ['search', '--onlyvisible', '--pid', String(pid), '--name', '^kelvoran$'];
  const found = spawnSync('xdotool', args, {
    encoding: 'utf8',
  });
  return found.stdout.split('\n').filter(Boolean);
}

/**
 * Clicks the control that opens a file dialog in `window`, then answers the dialog as a user
 * would: types `path` into its name field and presses Return (once more when the first only
 * took the completion).
 */
async function chooseInDialog(window, opener, what, path) {
  const before = xWindowsOf(window);
  const dialogs = () => xWindowsOf(window).filter((id) => !before.includes(id));
  await window.click(opener, what);
  AppWindow.front = null; // the dialog takes the keyboard
  // Qt may map a dialog's window more than once while it sets itself up: focus whichever
  // window the dialog has once focusing it holds.
  const deadline = Date.now() + STEP_MS;
  for (;;) {
    const dialog = dialogs().at(-1);
    if (dialog) {
      await sleep(300);
      const focus = spawnSync('xdotool', ['windowfocus', '--sync', dialog], {
        encoding: 'utf8',
      });
      if (focus.status === 0) break;
    }
    if (Date.now() > deadline) throw new Error(`no file dialog after ${what}`);
    await sleep(100);
  }
  const typed = spawnSync('xdotool', ['type', '--delay', '10', path], {
    encoding: 'utf8',
  });
  assert.equal(typed.status, 0, `typing into the dialog: ${typed.stderr}`);
  // Return accepts; once more when the first only took the name field's completion.
  for (let presses = 0; presses < 3 && dialogs().length > 0; presses++) {
    spawnSync('xdotool', ['key', 'Return']);
    await sleep(700);
  }
  assert.deepEqual(dialogs(), [], `the dialog of ${what} closed`);
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

/**
 * Alice sends bob a file and shares a folder through her file dialogs; bob accepts the file,
 * downloads the whole folder and opens the file with the system's opener (a stand-in that logs
 * what it is given). Both windows save into the one home's Desktop.
 */
async function fileExchange(alice, bob, bobId, aliceId, sources, openedLog) {
  const downloads = join(homedir(), 'Desktop');
  const conversationOf = (name) => `$('section[aria-label="Conversation with ${name}"]')`;
  await alice.click('contactRow(' + JSON.stringify(bobId) + ')', 'bob in the sidebar');
  await bob.click('contactRow(' + JSON.stringify(aliceId) + ')', 'alice in the sidebar');
  await chooseInDialog(
    alice,
    `${conversationOf('bob')}?.querySelector('button[aria-label="Attach files"]')`,
    'the "Attach files" button',
    sources.file,
  );
  await alice.click(
    `byText('button', 'send 1 file', ${conversationOf('bob')}) ?? $('button[aria-label="send 1 file"]')`,
    'the "send 1 file" button',
  );
  const card = `$$('[data-message-id]').find((row) => row.textContent.includes('offers a file: report.bin'))`;
  await bob.click(`${card} && byText('button', 'accept', ${card})`, "the file card's accept");
  await bob.waitFor(`${card}?.querySelector('[role="progressbar"][aria-label="done"]')`, 'done');
  assert.equal(
    sha256(readFileSync(join(downloads, 'report.bin'))),
    sha256(readFileSync(sources.file)),
    'the file arrived whole',
  );
  await bob.screenshot('7-file-received');
  await bob.click(`byText('button', 'open', ${card})`, "the file card's open");
  const opened = () => (existsSync(openedLog) ? readFileSync(openedLog, 'utf8') : '');
  const deadline = Date.now() + STEP_MS;
  while (!opened().includes('/Desktop/report.bin') && Date.now() < deadline) await sleep(100);
  assert.match(opened(), /\/Desktop\/report\.bin$/m, 'the received file is opened');

  await chooseInDialog(
    alice,
    `${conversationOf('bob')}?.querySelector('button[aria-label="Share folder"]')`,
    'the "Share folder" button',
    sources.folder,
  );
  const folder = `$('section[aria-label="Files with alice"]')`;
  await bob.click(`byText('button', 'download all', ${folder})`, '"download all"');
  await bob.waitFor(
    `${folder}?.querySelector('[role="progressbar"][aria-label="done"]')`,
    'the folder downloaded',
  );
  for (const rel of ['notes.txt', 'sub/data.bin']) {
    assert.equal(
      sha256(readFileSync(join(downloads, 'trip', rel))),
      sha256(readFileSync(join(sources.folder, rel))),
      `${rel} of the folder arrived whole`,
    );
  }
  await Promise.all([alice.screenshot('7-files-sent'), bob.screenshot('7-folder-received')]);
}

/**
 * A video call as a user makes one in the windows: alice calls, bob answers from his
 * conversation's banner; alice mutes, switches her camera off and on, shares her screen after
 * the host's question, and hangs up. Both then see "Video call — {duration}".
 */
async function videoCall(alice, bob) {
  const button = (label) => `$('button[aria-label="${label}"]')`;
  const panel = (name) => `$('section[aria-label="Call with ${name}"]')`;
  const status = (name) =>
    `${panel(name)}?.querySelector('[aria-label="Call status"]')?.textContent`;
  await alice.click(button('Video call'), 'the "Video call" button');
  await alice.waitFor(`${status('bob')} === 'Ringing...'`, 'ringing');
  await bob.waitFor(
    `document.body.innerText.includes('alice is calling (video)...')`,
    'the banner',
  );
  await bob.screenshot('8-incoming-call');
  await bob.click(button('Accept'), 'the "Accept" button');
  for (const [window, other] of [
    [alice, 'bob'],
    [bob, 'alice'],
  ]) {
    await window.waitFor(`/^\\d+:\\d\\d$/.test(${status(other)} ?? '')`, 'the call running');
    await window.waitFor(
      `${panel(other)}?.querySelector('video[aria-label="Video of ${other}"]')?.videoWidth > 0`,
      `${other}'s video`,
    );
  }
  await alice.click(button('Mute'), 'the "Mute" button');
  await alice.waitFor(button('Unmute'), 'muted');
  await alice.click(button('Turn off camera'), 'the "Turn off camera" button');
  await alice.waitFor(button('Turn on camera'), 'the camera off');
  await alice.click(button('Turn on camera'), 'the "Turn on camera" button');
  await alice.waitFor(button('Turn off camera'), 'the camera on again');

  await chooseScreenShare(alice);
  await bob.waitFor(
    `${panel('alice')}?.querySelector('video[aria-label="Screen shared"]')?.videoWidth > 0`,
    "alice's shared screen",
  );
  await Promise.all([alice.screenshot('8-call-sharing'), bob.screenshot('8-call-shared-screen')]);
  await alice.click(button('Stop screen sharing'), 'the "Stop screen sharing" button');
  await alice.click(button('End call'), 'the "End call" button');
  for (const window of [alice, bob]) {
    await window.waitFor(
      `$$('[data-message-id]').some((row) => /Video call — \\d+s/.test(row.textContent))`,
      'the call in the conversation',
    );
  }
  await Promise.all([alice.screenshot('8-call-ended'), bob.screenshot('8-call-ended')]);
}

/** Clicks "Share screen" and answers the host's "Share your entire screen?" with "Share". */
async function chooseScreenShare(window) {
  const before = xWindowsOf(window);
  await window.click(`$('button[aria-label="Share screen"]')`, 'the "Share screen" button');
  AppWindow.front = null;
  const deadline = Date.now() + STEP_MS;
  for (;;) {
    const box = xWindowsOf(window).find((id) => !before.includes(id));
    if (box) {
      await sleep(300);
      if (spawnSync('xdotool', ['windowfocus', '--sync', box]).status === 0) {
        spawnSync('xdotool', ['key', 'alt+s']);
        break;
      }
    }
    assert.ok(Date.now() < deadline, 'the host asks before it shares the screen');
    await sleep(100);
  }
  await window.waitFor(`$('button[aria-label="Stop screen sharing"]')`, 'sharing');
}

const windows = [];
let failed = false;
try {
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  const dataDirs = ['alice', 'bob'].map((name) => join(tmpdir(), `data-${name}`));
  // The system's opener is a stand-in that logs what it is given.
  const stubs = join(tmpdir(), 'stub-bin');
  const openedLog = join(tmpdir(), 'opened.log');
  mkdirSync(stubs, { recursive: true });
  writeFileSync(join(stubs, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >>'${openedLog}'\n`);
  chmodSync(join(stubs, 'xdg-open'), 0o755);
  process.env.PATH = `${stubs}:${process.env.PATH}`;
  const sources = {
    file: join(tmpdir(), 'outbox', 'report.bin'),
    folder: join(tmpdir(), 'outbox', 'trip'),
  };
  mkdirSync(join(sources.folder, 'sub'), { recursive: true });
  writeFileSync(sources.file, randomBytes(3 * 1024 * 1024));
  writeFileSync(join(sources.folder, 'notes.txt'), 'trip notes\n');
  writeFileSync(join(sources.folder, 'sub', 'data.bin'), randomBytes(200_000));
  // Alice's run script starts the discovery server before her window, so it answers once her
  // page is there.
  const alice = await AppWindow.open('alice', dataDirs[0], 9301);
  windows.push(alice);
  const bob = await AppWindow.open('bob', dataDirs[1], 9302);
  windows.push(bob);
  assert.ok(bob.app.output.includes(REUSE_LINE), "bob's run script uses alice's discovery server");
  const [aliceId, bobId] = await exchange(alice, bob);
  console.log('desktop exchange: two windows added each other by the copied peer ID and chatted');
  await fileExchange(alice, bob, bobId, aliceId, sources, openedLog);
  console.log('desktop exchange: a file and a folder chosen in the file dialogs arrived; opened');
  await videoCall(alice, bob);
  console.log(
    'desktop exchange: a video call answered, muted, camera cycled, screen shared, ended',
  );

  // A second start on a data directory in use (KELVORAN_DATA_DIR forgotten) goes no further.
  const again = runScript('alice again', dataDirs[0]);
  AppWindow.started.push(again);
  const status = await Promise.race([again.exited, sleep(STARTUP_MS, 'still running')]);
  assert.equal(status, 1, 'a second instance on a data directory in use ends at once');
  assert.ok(
    again.output.some((line) =>
      line.startsWith(`Failed to setup app: the data directory ${dataDirs[0]} is in use by `),
    ),
    `it says why (it said: ${again.output.join(' | ')})`,
  );
  console.log('desktop exchange: a second start on a data directory in use was refused');

  // Bob first: alice's run script takes the discovery server with it.
  for (const window of [bob, alice]) {
    assert.equal(await window.close(), 0, `${window.name}'s window ends cleanly on SIGTERM`);
  }
  for (const dir of dataDirs) {
    const names = listing(dir, 3);
    for (const name of ['kelvoran.db', 'identity.verifier', 'webview/Local Storage']) {
      assert.ok(names.includes(name), `${dir} holds ${name} (it holds ${names.join(', ')})`);
    }
  }
  // (The engine writes its default preferences under the home before the profile gets its
  // storage path; what a page stores must not be there.)
  const pageStorageAtHome = listing(homedir(), 6).filter((name) =>
    /(Local Storage|Session Storage|IndexedDB|Cookies)$/.test(name),
  );
  assert.deepEqual(pageStorageAtHome, [], 'the web views keep no page storage in the shared home');
  console.log('desktop exchange: each instance kept its own data directory and web-view storage');
} catch (error) {
  failed = true;
  console.error(String(error?.stack ?? error));
  for (const item of [...AppWindow.started, ...windows]) console.error(item.report());
} finally {
  for (const window of windows.reverse()) await window.close();
  for (const script of AppWindow.started) await script.stop();
}
process.exit(failed ? 1 : 0);
