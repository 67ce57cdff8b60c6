import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { setTransport } from '../lib/bridge';
import { NOTIFICATIONS_KEY } from '../lib/storageKeys';
import { coreFails, FakeCore } from '../test/fakeCore';
import { FakeNotification } from '../test/fakeNotification';
import { CONTACT_REQUESTS_TAG, setNotificationNavigator } from './notificationTarget';
import {
  notifyContactAccepted,
  notifyContactRequest,
  notifyGroupInvitation,
  notifyMessage,
} from './notify';

const BOB = 'b0b0b0b0'.repeat(8);
const GROUP = '1234abcd'.repeat(4);
const GRANTED_Q = 'plugin:notification|is_permission_granted';
const REQUEST = 'plugin:notification|request_permission';

function shown() {
  return FakeNotification.shown.map((n) => ({
    title: n.title,
    body: n.options.body,
    tag: n.options.tag,
  }));
}

describe('notifications', () => {
  let hasFocus: ReturnType<typeof vi.spyOn>;
  let info: ReturnType<typeof vi.spyOn>;
  let warn: MockInstance<Console['warn']>;

  beforeEach(() => {
    FakeNotification.install('granted');
    hasFocus = vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    info = vi.spyOn(console, 'log').mockImplementation(() => {});
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    new FakeCore({ [GRANTED_Q]: true, [REQUEST]: 'granted' });
  });

  afterEach(() => {
    setTransport(null);
    vi.unstubAllGlobals();
  });

  const events = {
    message: () => notifyMessage('Bob', 'hi', BOB),
    request: () => notifyContactRequest(BOB, 'Bob'),
    accepted: () => notifyContactAccepted(BOB, 'Bob'),
    invitation: () => notifyGroupInvitation(BOB, 'Bob', GROUP, 'Friends'),
  };

  describe('when each event shows', () => {
    it.each([
      // event, window focused, stored switch, shown
      ['message', false, null, true],
      ['message', false, 'true', true],
      ['message', false, 'anything', true],
      ['message', false, 'false', false],
      ['message', true, null, false],
      ['message', true, 'false', false],
      ['request', true, null, true],
      ['request', false, 'false', false],
      ['accepted', true, null, true],
      ['accepted', false, 'false', false],
      ['invitation', true, null, true],
      ['invitation', false, 'false', false],
    ] as const)('%s, focused %s, switch %s: shown %s', async (event, focused, stored, expected) => {
      hasFocus.mockReturnValue(focused);
      if (stored !== null) localStorage.setItem(NOTIFICATIONS_KEY, stored);
      await events[event]();
      expect(FakeNotification.shown.length).toBe(expected ? 1 : 0);
    });
  });

  describe('texts and tags', () => {
    it.each([
      ['message', () => notifyMessage('Bob', 'hi', BOB), 'Bob', 'hi', BOB],
      ['group message', () => notifyMessage('Bob', 'hi all', GROUP), 'Bob', 'hi all', GROUP],
      [
        'request',
        () => notifyContactRequest(BOB, 'Bob'),
        'Contact Request',
        'Bob wants to add you as a contact',
        CONTACT_REQUESTS_TAG,
      ],
      [
        'request without a name',
        () => notifyContactRequest(BOB, ''),
        'Contact Request',
        'b0b0b0b0 wants to add you as a contact',
        CONTACT_REQUESTS_TAG,
      ],
      [
        'acceptance',
        () => notifyContactAccepted(BOB, 'Bob'),
        'Contact Request Accepted',
        'Bob accepted your contact request',
        BOB,
      ],
      [
        'acceptance with a blank name',
        () => notifyContactAccepted(BOB, '  '),
        'Contact Request Accepted',
        'b0b0b0b0 accepted your contact request',
        BOB,
      ],
      [
        'invitation',
        () => notifyGroupInvitation(BOB, 'Bob', GROUP, 'Friends'),
        'Group Invitation',
        'Bob added you to Friends',
        GROUP,
      ],
      [
        'invitation from an unnamed peer',
        () => notifyGroupInvitation(BOB, '', GROUP, 'Friends'),
        'Group Invitation',
        'b0b0b0b0 added you to Friends',
        GROUP,
      ],
    ])('%s', async (_name, raise, title, body, tag) => {
      await raise();
      expect(shown()).toEqual([{ title, body, tag }]);
    });

    it.each([
      [
        'request',
        () => notifyContactRequest(BOB, 'Bob'),
        'sent contact request notification for b0b0b0b0',
      ],
      [
        'acceptance',
        () => notifyContactAccepted(BOB, 'Bob'),
        'sent contact accepted notification for b0b0b0b0',
      ],
    ])('logs a shown %s', async (_name, raise, line) => {
      await raise();
      expect(info).toHaveBeenCalledWith('[app]', line);
    });

    it('shows peer text plain and bounded', async () => {
      const name = `\u202eevil\u202c${'N'.repeat(80)}`;
      const body = `line one\nline two\u0007 ${'x'.repeat(300)}`;
      await notifyMessage(name, body, BOB);
      const [notification] = FakeNotification.shown;
      expect(notification?.title).toBe(`evil${'N'.repeat(59)}…`);
      expect(notification?.options.body).toBe(`line one line two ${'x'.repeat(181)}…`);
      expect(Array.from(notification?.options.body ?? '')).toHaveLength(200);
    });
  });

  describe('permission on showing', () => {
    it.each([
      ['shows after the plug-in grants it', 'granted', 1],
      ['shows nothing after a refusal', 'denied', 0],
    ] as const)('%s', async (_name, answer, count) => {
      FakeNotification.install('default');
      const core = new FakeCore({ [GRANTED_Q]: false, [REQUEST]: answer });
      await notifyMessage('Bob', 'hi', BOB);
      expect(core.commands).toEqual([GRANTED_Q, REQUEST]);
      expect(FakeNotification.shown).toHaveLength(count);
    });
  });

  describe('failures', () => {
    it('logs a failed message notification and asks the page while it is undecided', async () => {
      FakeNotification.install('default');
      const core = new FakeCore({ [GRANTED_Q]: coreFails('no plug-in'), [REQUEST]: 'granted' });
      await notifyMessage('Bob', 'hi', BOB);
      expect(warn).toHaveBeenCalledWith('[app]', 'failed to send notification', expect.anything());
      expect(core.commands).toEqual([GRANTED_Q, REQUEST]);
      expect(FakeNotification.shown).toEqual([]);
    });

    it('shows a failed message notification directly while permission stands', async () => {
      FakeNotification.failures = 1;
      await notifyMessage('Bob', 'hi', BOB);
      expect(warn).toHaveBeenCalledWith('[app]', 'failed to send notification', expect.anything());
      expect(shown()).toEqual([{ title: 'Bob', body: 'hi', tag: BOB }]);
    });

    it('stops quietly where the page has no Notification interface', async () => {
      vi.stubGlobal('Notification', undefined);
      await expect(notifyMessage('Bob', 'hi', BOB)).resolves.toBeUndefined();
      await expect(notifyContactRequest(BOB, 'Bob')).resolves.toBeUndefined();
      expect(warn.mock.calls.map((call) => call[1])).toEqual([
        'failed to send notification',
        'failed to send contact request notification',
      ]);
    });

    it.each([
      [
        'request',
        () => notifyContactRequest(BOB, 'Bob'),
        'failed to send contact request notification',
      ],
      [
        'acceptance',
        () => notifyContactAccepted(BOB, 'Bob'),
        'failed to send contact accepted notification',
      ],
    ])(
      'logs a failed %s and shows it directly while permission stands',
      async (_n, raise, line) => {
        FakeNotification.failures = 1;
        await raise();
        expect(warn).toHaveBeenCalledWith('[app]', line, expect.anything());
        expect(FakeNotification.shown).toHaveLength(1);
      },
    );
  });

  describe('a click', () => {
    it.each([
      ['a conversation', () => notifyMessage('Bob', 'hi', BOB), BOB],
      ['the contact requests', () => notifyContactRequest(BOB, 'Bob'), CONTACT_REQUESTS_TAG],
    ])('raises the window and opens %s', async (_name, raise, tag) => {
      const focus = vi.spyOn(window, 'focus').mockImplementation(() => {});
      const opened: string[] = [];
      const unregister = setNotificationNavigator((target) => opened.push(target));
      await raise();
      FakeNotification.shown[0]?.onclick?.();
      unregister();
      expect(focus).toHaveBeenCalledOnce();
      expect(opened).toEqual([tag]);
      expect(FakeNotification.shown[0]?.closed).toBe(true);
    });

    it('only raises the window once no frame is there to open it', async () => {
      const focus = vi.spyOn(window, 'focus').mockImplementation(() => {});
      const opened: string[] = [];
      setNotificationNavigator((target) => opened.push(target))();
      await notifyMessage('Bob', 'hi', BOB);
      FakeNotification.shown[0]?.onclick?.();
      expect(focus).toHaveBeenCalledOnce();
      expect(opened).toEqual([]);
    });
  });
});
