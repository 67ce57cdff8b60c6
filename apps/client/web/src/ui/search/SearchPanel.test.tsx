import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../lib/bridge';
import type { FoundHit } from '../../search/searchActions';
import { BOB, fakeAppSession, ME } from '../../test/fakeAppSession';
import { row } from '../../test/fakeMessaging';
import { DirectConversationContainer } from '../conversation/DirectConversationContainer';
import { AppSessionContext } from '../session/AppSessionContext';

const CAROL = 'c'.repeat(64);

const stored = (id: string, senderPeerId: string, recipientPeerId: string) =>
  row({ id, senderPeerId, senderName: '', recipientPeerId, body: 'x', timestamp: 1 });

function open(answers: Record<string, unknown>) {
  const fixture = fakeAppSession({ identity: { public_key: ME, display_name: 'me' } as never });
  for (const [command, answer] of Object.entries(answers)) fixture.core.answer(command, answer);
  fixture.ready.set();
  fixture.session.displayNames.record(BOB, 'bob');
  fixture.session.displayNames.record(CAROL, 'Carol');
  const onChooseHit = vi.fn<(hit: FoundHit) => void>();
  render(
    <AppSessionContext.Provider value={fixture.session}>
      <DirectConversationContainer
        peerId={BOB}
        sidebarOpen
        onOpenSidebar={vi.fn()}
        onClose={vi.fn()}
        onChooseHit={onChooseHit}
      />
    </AppSessionContext.Provider>,
  );
  return { ...fixture, onChooseHit, user: userEvent.setup() };
}

async function openPanel(user: ReturnType<typeof userEvent.setup>) {
  await user.click(screen.getByRole('button', { name: 'Search messages' }));
  const field = screen.getByPlaceholderText('Search all messages...');
  expect(document.activeElement).toBe(field);
  return field;
}

describe('the search panel', () => {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
  });
  afterEach(() => setTransport(null));

  it('shows each hit as text, its sender, and the conversation of a hit from elsewhere', async () => {
    const { core, user } = open({
      db_search_messages: [
        {
          messageId: 'm1',
          snippet: 'I <mark>don\'t</mark> <img src=x onerror="boom()">know &amp; <b>care</b>',
          senderName: 'bob',
          timestamp: 1,
        },
        { messageId: 'm2', snippet: '<mark>dont</mark> mind', senderName: '', timestamp: 2 },
      ],
      db_get_messages_by_ids: [stored('m1', BOB, ME), stored('m2', CAROL, ME)],
    });
    const field = await openPanel(user);
    await user.type(field, "don't");
    const list = await screen.findByRole('listbox');
    const search = core.calls.filter((call) => call.command === 'db_search_messages');
    expect(search.map((call) => call.args)).toEqual([{ query: `"don't"*`, limit: 20 }]);

    const [first, second] = within(list).getAllByRole('option');
    expect(first!.querySelector('img, b')).toBeNull();
    expect(first!.querySelector('mark')?.textContent).toBe("don't");
    expect(first!.textContent).toContain("I don't know &amp; care");
    expect(first!.textContent).not.toContain(' in ');
    expect(within(second!).getByText('Unknown').className).toContain('font-bold');
    expect(second!.textContent).toContain('in Carol');
  });

  it('reads "No results found" after a failed search, and Escape closes it', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { user } = open({
      db_search_messages: () => {
        throw new Error('search query failed: boom');
      },
    });
    const field = await openPanel(user);
    await user.type(field, 'x');
    await waitFor(() =>
      expect(error.mock.calls.some((call) => call.includes('search failed:'))).toBe(true),
    );
    expect(screen.getByText('No results found')).toBeTruthy();
    await user.keyboard('{Escape}');
    expect(screen.queryByPlaceholderText('Search all messages...')).toBeNull();
  });

  it('moves through the hits with the arrows and chooses with Enter, closing the panel', async () => {
    const hit = (messageId: string) => ({
      messageId,
      snippet: messageId,
      senderName: 'b',
      timestamp: 1,
    });
    const { user, onChooseHit } = open({
      db_search_messages: [hit('m1'), hit('m2'), hit('m3')],
      db_get_messages_by_ids: [stored('m1', BOB, ME), stored('m2', ME, BOB), stored('m3', BOB, ME)],
    });
    const field = await openPanel(user);
    await user.type(field, 'm');
    await screen.findByRole('listbox');
    await user.keyboard('{ArrowDown}{ArrowDown}{ArrowUp}{ArrowDown}{Enter}');
    await waitFor(() => expect(onChooseHit).toHaveBeenCalledOnce());
    expect(onChooseHit.mock.calls[0]![0]).toMatchObject({
      messageId: 'm3',
      conversation: { kind: 'direct', id: BOB },
    });
    expect(screen.queryByPlaceholderText('Search all messages...')).toBeNull();
  });
});
