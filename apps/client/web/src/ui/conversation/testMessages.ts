import type { MessageView } from './messageView';

export const ME = 'a'.repeat(64);
export const PEER = 'b'.repeat(64);

/** A message of the list; `own` ones come from ME. */
export function message(id: string, over: Partial<MessageView> = {}): MessageView {
  const own = over.own ?? false;
  return {
    id,
    senderPeerId: own ? ME : PEER,
    senderLabel: own ? 'you' : 'bob',
    own,
    text: `text ${id}`,
    timestamp: new Date(2026, 11, 15, 10, 0).getTime(),
    editedAt: null,
    status: own ? 'sent' : null,
    quote: null,
    reactions: [],
    ...over,
  };
}
