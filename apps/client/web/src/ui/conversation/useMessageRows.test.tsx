import { render, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChatMessage } from '../../messaging/messageStore';
import { MessageList } from './MessageList';
import type { DisplayStatus } from './messageView';
import { ME, PEER } from './testMessages';
import { useMessageRows } from './useMessageRows';

// Every drawn row passes its text here once per render of the row.
const drawn: string[] = [];
vi.mock('../text/MessageText', () => ({
  MessageText: ({ text }: { text: string }) => {
    drawn.push(text);
    return <span>{text}</span>;
  },
}));

const chat = (id: string, own = true): ChatMessage => ({
  id,
  senderPeerId: own ? ME : PEER,
  senderName: '',
  recipientPeerId: own ? PEER : ME,
  body: `body ${id}`,
  timestamp: new Date(2026, 11, 15, 10, 0).getTime(),
  encrypted: false,
  messageType: 'text',
});

/** The parts of the message store the rows read, with marks and reactions set by hand. */
class RowsStore {
  readonly statuses = new Map<string, DisplayStatus>();
  readonly reactions = new Map<string, Map<string, string[]>>();
  readonly messages = new Map<string, ChatMessage>();
  getMessage = (id: string) => this.messages.get(id);
  reactionsOf = (id: string) => this.reactions.get(id) ?? null;
  displayStatus = (message: ChatMessage) =>
    message.senderPeerId === ME ? (this.statuses.get(message.id) ?? 'queued') : null;
}

const isOwn = (message: ChatMessage) => message.senderPeerId === ME;
const labelOf = (message: ChatMessage) => (isOwn(message) ? 'you' : 'bob');

interface Inputs {
  conversation: readonly ChatMessage[];
  messageVersion: number;
  reactionVersion: number;
  textOf(message: ChatMessage): string;
}

function List({ store, inputs }: { store: RowsStore; inputs: Inputs }) {
  const rows = useMessageRows({ store, localPeerId: ME, isOwn, labelOf, ...inputs });
  return (
    <MessageList
      rows={rows}
      conversationKey="peer"
      editingId={null}
      actions={ACTIONS}
      emptyText=""
      onReadPoint={() => {}}
    />
  );
}

const ACTIONS = {
  onReact: () => {},
  onReply: () => {},
  onEditStart: () => {},
  onEditSave: () => {},
  onEditCancel: () => {},
  onDelete: () => {},
};

const bodyText = (message: ChatMessage) => message.body;

describe('useMessageRows', () => {
  beforeEach(() => {
    drawn.length = 0;
    Element.prototype.scrollIntoView = vi.fn();
  });

  it.each<[string, (store: RowsStore, inputs: Inputs) => Inputs, string[]]>([
    [
      'a mark on another message',
      (store, inputs) => {
        // The store hands out the same conversation for a change of marks.
        store.statuses.set('m2', 'delivered');
        return { ...inputs, messageVersion: inputs.messageVersion + 1 };
      },
      ['body m2'],
    ],
    [
      'a reaction on another message',
      (store, inputs) => {
        store.reactions.set('m1', new Map([['👍', [PEER]]]));
        return { ...inputs, reactionVersion: inputs.reactionVersion + 1 };
      },
      ['body m1'],
    ],
    [
      'a new message at the end',
      (_, inputs) => ({
        ...inputs,
        conversation: [...inputs.conversation, chat('m4')],
        messageVersion: inputs.messageVersion + 1,
      }),
      ['body m4'],
    ],
    [
      'another message opened',
      (_, inputs) => ({
        ...inputs,
        textOf: (message) => (message.id === 'm3' ? 'opened m3' : message.body),
      }),
      ['opened m3'],
    ],
  ])('draws again only the row that changed after %s', (_, change, redrawn) => {
    const store = new RowsStore();
    const inputs: Inputs = {
      conversation: [chat('m1', false), chat('m2'), chat('m3')],
      messageVersion: 0,
      reactionVersion: 0,
      textOf: bodyText,
    };
    const { rerender, container } = render(<List store={store} inputs={inputs} />);
    expect(drawn).toEqual(['body m1', 'body m2', 'body m3']);
    drawn.length = 0;
    const next = change(store, inputs);
    rerender(<List store={store} inputs={next} />);
    expect(drawn).toEqual(redrawn);
    // The changed row shows its change.
    expect(container.textContent).toContain(redrawn[0]);
    if (next.messageVersion !== inputs.messageVersion && store.statuses.size > 0) {
      expect(container.querySelector('[aria-label="Delivered to peer"]')).not.toBeNull();
    }
    // What is drawn is current all the same.
    expect(container.querySelectorAll('[data-message-id]')).toHaveLength(next.conversation.length);
  });

  it('keeps the same ID list and the unchanged views while marks change', () => {
    const store = new RowsStore();
    const conversation = [chat('m1'), chat('m2')];
    const { result, rerender } = renderHook(
      ({ list, version }: { list: readonly ChatMessage[]; version: number }) =>
        useMessageRows({
          conversation: list,
          store,
          localPeerId: ME,
          messageVersion: version,
          reactionVersion: 0,
          isOwn,
          labelOf,
          textOf: bodyText,
        }),
      { initialProps: { list: conversation, version: 0 } },
    );
    const before = result.current;
    const first = before.viewAt(0);
    expect(before.viewAt(1).status).toBe('queued');
    store.statuses.set('m2', 'read');
    rerender({ list: conversation, version: 1 });
    expect(result.current.viewAt(0)).toBe(first);
    expect(result.current.viewAt(1).status).toBe('read');
    // A new copy with the same IDs keeps the ID list.
    rerender({ list: [...conversation], version: 2 });
    expect(result.current.ids).toBe(before.ids);
    rerender({ list: [...conversation, chat('m3')], version: 3 });
    expect(result.current.ids).toEqual(['m1', 'm2', 'm3']);
  });
});
