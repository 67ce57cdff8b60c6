import { useCallback, useEffect, useMemo, useSyncExternalStore } from 'react';
import type { FoundHit } from '../../search/searchActions';
import { SearchPanelModel } from '../../search/searchPanelModel';
import { useConversationSession } from '../conversation/useConversationSession';
import { SearchPanel } from './SearchPanel';

/** The search panel of one conversation; its text and hits last as long as it is open. */
export function SearchPanelContainer({
  conversationId,
  onChoose,
  onClose,
}: {
  /** The open conversation: a peer ID or a group ID. */
  conversationId: string;
  onChoose(hit: FoundHit): void;
  onClose(): void;
}) {
  const { session, names } = useConversationSession();
  const model = useMemo(() => new SearchPanelModel(session.search.search), [session.search]);
  useEffect(() => () => model.close(), [model]);
  const state = useSyncExternalStore(model.subscribe, model.getSnapshot);

  const elsewhereName = useCallback(
    (hit: FoundHit) => {
      const { kind, id } = hit.conversation;
      if (id === conversationId) return null;
      return kind === 'group'
        ? (session.groups.getGroup(id)?.name ?? 'a group')
        : names.titleOf(id);
    },
    [conversationId, session.groups, names],
  );

  return (
    <SearchPanel
      state={state}
      elsewhereName={elsewhereName}
      onText={(text) => model.setText(text)}
      onMove={(step) => model.move(step)}
      onChoose={onChoose}
      onClose={onClose}
    />
  );
}
