import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../lib/bridge';
import type { ChatMessage } from '../../messaging/messageStore';
import { BOB, fakeAppSession, ME } from '../../test/fakeAppSession';
import { AppSessionContext } from '../session/AppSessionContext';
import { timeOfDay } from './dayLabel';
import { DirectConversationContainer } from './DirectConversationContainer';

const at = new Date(2026, 11, 15, 10).getTime();

function chat(
  id: string,
  from: string,
  body: string,
  over: Partial<ChatMessage> = {},
): ChatMessage {
  return {
    id,
    senderPeerId: from,
    senderName: from === ME ? 'alice' : 'bob',
    recipientPeerId: from === ME ? BOB : ME,
    body,
    timestamp: at,
    encrypted: false,
    messageType: 'text',
    ...over,
  };
}

function open(fixture = fakeAppSession()) {
  if (!fixture.session.displayNames.nameOf(BOB)) fixture.session.displayNames.record(BOB, 'bob');
  render(
    <AppSessionContext.Provider value={fixture.session}>
      <DirectConversationContainer
        peerId={BOB}
        sidebarOpen
        onOpenSidebar={vi.fn()}
        onClose={vi.fn()}
      />
    </AppSessionContext.Provider>,
  );
  return fixture;
}

describe('DirectConversationContainer', () => {
  afterEach(() => setTransport(null));

  it('shows a spinner until start-up has loaded the messages', () => {
    const { ready } = open();
    expect(screen.getByRole('status').textContent).toBe('Loading messages');
    act(() => ready.set());
    expect(screen.getByText('No messages yet. Say something.')).toBeTruthy();
  });

  it('draws own messages with their status and the peer by its known name', () => {
    const fixture = fakeAppSession();
    fixture.ready.set();
    fixture.session.displayNames.record(BOB, 'Bobby');
    fixture.session.messages.addMessage(chat('01A', ME, 'from me'));
    fixture.session.messages.addMessage(chat('01B', BOB, 'from bob'));
    open(fixture);
    expect(screen.getByRole('img', { name: 'Queued — peer is offline' })).toBeTruthy();
    expect(screen.getAllByText('Bobby').length).toBeGreaterThan(0);
    expect(screen.getByPlaceholderText('Message Bobby...')).toBeTruthy();
    expect(fixture.actions.setOpenConversation).toHaveBeenCalledWith(BOB);
    expect(fixture.actions.markConversationSeen).toHaveBeenCalledWith(BOB);
  });

  it('opens sealed bodies newest first and shows the stored text when that fails', async () => {
    const fixture = fakeAppSession();
    fixture.ready.set();
    const { messages } = fixture.session;
    messages.addMessage(chat('01A', BOB, 'c1', { encrypted: true }));
    messages.addMessage(chat('01B', BOB, 'c2', { encrypted: true }));
    fixture.actions.decryptMessages.mockImplementation(async (_local, wanted) => {
      // The older body cannot be opened.
      for (const message of wanted)
        if (message.id === '01B') messages.storePlaintext(message, 'hi');
    });
    open(fixture);
    expect(fixture.actions.decryptMessages.mock.calls[0]?.[1].map((m) => m.id)).toEqual([
      '01B',
      '01A',
    ]);
    expect(await screen.findByText('hi')).toBeTruthy();
    await waitFor(() => expect(screen.getByText('c1')).toBeTruthy());
  });

  it('shows the newest opened bodies while older ones are still being opened', async () => {
    const fixture = fakeAppSession();
    fixture.ready.set();
    const { messages } = fixture.session;
    const ids = Array.from({ length: 40 }, (_, i) => `01${String(i).padStart(2, '0')}`);
    for (const id of ids) messages.addMessage(chat(id, BOB, `sealed ${id}`, { encrypted: true }));
    // A call that holds the oldest message never answers; the others open their bodies.
    fixture.actions.decryptMessages.mockImplementation((_local, wanted) => {
      if (wanted.some((m) => m.id === ids[0])) return new Promise<void>(() => {});
      for (const message of wanted) messages.storePlaintext(message, `open ${message.id}`);
      return Promise.resolve();
    });
    open(fixture);
    expect(await screen.findByText('open 0139')).toBeTruthy();
    // The oldest is still being opened.
    const oldest = document.querySelector(`[data-message-id="${ids[0]}"]`);
    expect(oldest?.textContent).toContain('…');
  });

  it('edits the last own message from an empty composer with Up', async () => {
    const fixture = fakeAppSession();
    fixture.ready.set();
    fixture.session.messages.addMessage(chat('01A', ME, 'first'));
    fixture.session.messages.addMessage(chat('01B', ME, 'second'));
    fixture.session.messages.addMessage(chat('01C', BOB, 'theirs'));
    open(fixture);
    const user = userEvent.setup();
    await user.click(screen.getByPlaceholderText('Message bob...'));
    await user.keyboard('{ArrowUp}');
    const field = screen.getByRole('textbox', { name: 'Edit message' });
    expect((field as HTMLTextAreaElement).value).toBe('second');
    await user.clear(field);
    await user.type(field, 'second, fixed{Enter}');
    expect(fixture.actions.sendEditMessage).toHaveBeenCalledWith(BOB, '01B', 'second, fixed');
  });

  it('shows the typing line and the key bars, whose buttons call the key actions', async () => {
    const fixture = fakeAppSession();
    fixture.ready.set();
    open(fixture);
    act(() => {
      fixture.session.typing.handleTyping(BOB, true);
      fixture.session.keyTrust.warn(BOB, { oldKey: 'a', newKey: 'b' });
      fixture.session.keyTrust.addRotation({
        oldPeerId: BOB,
        newPeerId: 'c'.repeat(64),
        timestamp: 1,
      });
    });
    expect(screen.getByText('bob is typing...')).toBeTruthy();
    expect(screen.getByText("bob's encryption key has changed")).toBeTruthy();
    expect(screen.getByText('bob rotated their identity keys (new ID: cccccccc...)')).toBeTruthy();
    const user = userEvent.setup();
    const [keyAck, rotationAck] = screen.getAllByRole('button', { name: 'acknowledge' });
    await user.click(keyAck!);
    await user.click(rotationAck!);
    expect(fixture.actions.dismissKeyWarning).toHaveBeenCalledWith(BOB);
    expect(fixture.actions.dismissKeyRotation).toHaveBeenCalledWith(BOB);
    await user.click(screen.getByRole('button', { name: 'verify' }));
    expect(screen.getByRole('dialog', { name: 'Peer Info' })).toBeTruthy();
  });

  it('draws call events as one-line entries with the time, missed ones in the destructive colour', async () => {
    const fixture = fakeAppSession();
    fixture.ready.set();
    const event = (id: string, body: string) =>
      chat(id, ME, body, { messageType: 'call-event', senderName: 'alice' });
    const { messages } = fixture.session;
    messages.addMessage(
      event(
        '01A',
        JSON.stringify({
          callType: 'video',
          event: 'completed',
          direction: 'outgoing',
          durationMs: 75_000,
        }),
      ),
    );
    messages.addMessage(
      event(
        '01B',
        JSON.stringify({
          callType: 'audio',
          event: 'missed',
          direction: 'incoming',
          durationMs: null,
        }),
      ),
    );
    messages.addMessage(event('01C', 'not json'));
    messages.addMessage(event('01D', JSON.stringify({ callType: 'audio', event: 'declined' })));
    open(fixture);
    const completed = screen.getByText('Video call — 1m 15s');
    expect(completed.parentElement?.querySelector('time')?.textContent).toBe(timeOfDay(at));
    expect(screen.getByText('Missed voice call').parentElement?.className).toContain(
      'text-destructive',
    );
    expect(completed.parentElement?.className).not.toContain('text-destructive');
    expect(document.querySelector('[data-message-id="01C"]')?.textContent).toBe('');
    expect(screen.queryByText('not json')).toBeNull();
    // A call event is not an own message: no status mark, no actions, not edited by Up.
    expect(screen.queryByRole('img', { name: 'Queued — peer is offline' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Edit message' })).toBeNull();
    const user = userEvent.setup();
    await user.click(screen.getByPlaceholderText('Message bob...'));
    await user.keyboard('{ArrowUp}');
    expect(screen.queryByRole('textbox', { name: 'Edit message' })).toBeNull();
    expect(screen.getByText('Voice call declined')).toBeTruthy();
  });
});
