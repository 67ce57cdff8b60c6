import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../lib/bridge';
import type { ChatMessage } from '../../messaging/messageStore';
import { BOB, fakeAppSession, ME } from '../../test/fakeAppSession';
import { AppSessionContext } from '../session/AppSessionContext';
import { DirectConversationContainer } from './DirectConversationContainer';
import type { JumpRequest } from './MessageList';
import { JUMP_OUTLINE_MS } from './MessageList';

const chat = (id: string, body: string): ChatMessage => ({
  id,
  senderPeerId: BOB,
  senderName: 'bob',
  recipientPeerId: ME,
  body,
  timestamp: 1_700_000_000_000,
  encrypted: false,
  messageType: 'text',
});

const row = (id: string, body: string) => ({
  ...chat(id, body),
  replyTo: '',
  edited: false,
  editedAt: 0,
  deliveryStatus: 0,
  expiresAt: 0,
});

function fixture() {
  const f = fakeAppSession({ identity: { public_key: ME, display_name: 'me' } as never });
  f.ready.set();
  f.session.messages.addMessage(chat('m8', 'newest held'));
  f.session.messages.addMessage(chat('m9', 'last held'));
  f.core.answer('db_get_message_window', [
    row('m1', 'older neighbour'),
    row('m2', 'the old hit'),
    row('m3', 'newer neighbour'),
  ]);
  const view = (jump: JumpRequest | null) => (
    <AppSessionContext.Provider value={f.session}>
      <DirectConversationContainer
        peerId={BOB}
        jump={jump}
        sidebarOpen
        onOpenSidebar={vi.fn()}
        onClose={vi.fn()}
      />
    </AppSessionContext.Provider>
  );
  const { rerender } = render(view(null));
  return { ...f, jumpTo: (jump: JumpRequest) => rerender(view(jump)) };
}

const outlined = (text: string) => screen.getByText(text).closest('.outline-primary') !== null;

describe('jumping to a search hit', () => {
  beforeEach(() => {
    Element.prototype.scrollIntoView = vi.fn();
  });
  afterEach(() => {
    vi.useRealTimers();
    setTransport(null);
  });

  it('outlines a held message for 2 seconds without asking the core', async () => {
    const { core, jumpTo } = fixture();
    vi.useFakeTimers();
    jumpTo({ messageId: 'm8', seq: 1 });
    await act(async () => {});
    expect(outlined('newest held')).toBe(true);
    expect(Element.prototype.scrollIntoView).toHaveBeenCalledWith({ block: 'center' });
    expect(core.commands).not.toContain('db_get_message_window');
    act(() => vi.advanceTimersByTime(JUMP_OUTLINE_MS));
    expect(outlined('newest held')).toBe(false);
  });

  it('reads the stored rows around a message not held and draws them with the newest', async () => {
    const { core, jumpTo, session } = fixture();
    jumpTo({ messageId: 'm2', seq: 1 });
    await waitFor(() => expect(outlined('the old hit')).toBe(true));
    expect(core.calls.find((call) => call.command === 'db_get_message_window')?.args).toEqual({
      messageId: 'm2',
      before: 100,
      after: 100,
    });
    const drawn = Array.from(document.querySelectorAll('[data-row-key]')).map(
      (node) => (node as HTMLElement).dataset.rowKey,
    );
    expect(drawn).toEqual(['m1', 'm2', 'm3', 'm8', 'm9']);
    // The rows are the view's own: the store still holds only its two.
    expect(session.messages.getConversation(ME, BOB).map((m) => m.id)).toEqual(['m8', 'm9']);
  });

  it('lets the stored rows go once the user is back at the end after the jump', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { jumpTo } = fixture();
    jumpTo({ messageId: 'm2', seq: 1 });
    await waitFor(() => expect(outlined('the old hit')).toBe(true));
    const list = screen.getByTestId('message-list');
    // Reaching the end while the jump settles is the jump's doing: the rows stay.
    fireEvent.scroll(list);
    act(() => vi.advanceTimersByTime(20));
    expect(screen.queryByText('the old hit')).not.toBeNull();
    act(() => vi.advanceTimersByTime(JUMP_OUTLINE_MS));
    fireEvent.scroll(list);
    act(() => vi.advanceTimersByTime(20));
    expect(screen.queryByText('the old hit')).toBeNull();
    expect(screen.getByText('last held')).toBeTruthy();
  });
});
