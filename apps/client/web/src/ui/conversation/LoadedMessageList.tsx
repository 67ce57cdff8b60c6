import { Spinner } from '../common/Spinner';
import { MessageList, type MessageListProps } from './MessageList';

/** The message list once the messages are loaded, a spinner before. */
export function LoadedMessageList({ loaded, ...list }: MessageListProps & { loaded: boolean }) {
  if (!loaded) {
    return (
      <div className="min-h-0 flex-1">
        <Spinner label="Loading messages" />
      </div>
    );
  }
  return <MessageList {...list} />;
}
