import { Pencil, Reply, SmilePlus, Trash2 } from 'lucide-react';
import { memo, useEffect, useRef, useState, type ReactNode } from 'react';
import { Avatar } from '../common/Avatar';
import { CutText } from '../common/CutText';
import { TextButton } from '../common/IconButton';
import { CallEventEntry } from '../calls/CallEventEntry';
import { MessageText } from '../text/MessageText';
import { MAX_MESSAGE_LENGTH } from './composerKeys';
import { dayLabel, timeOfDay } from './dayLabel';
import { excerpt, QUICK_REACTIONS, type FileOfferView, type MessageView } from './messageView';
import { StatusMark } from './StatusMark';

export interface MessageActions {
  onReact(messageId: string, emoji: string): void;
  onReply(messageId: string): void;
  onEditStart(messageId: string): void;
  onEditSave(messageId: string, text: string): void;
  onEditCancel(): void;
  onDelete(messageId: string): void;
  /** Only direct conversations offer a retry. */
  onRetry?(messageId: string): void;
  onJumpTo(messageId: string): void;
  /** Draws a file offer's card; views without files leave it out. */
  renderFile?(file: FileOfferView, own: boolean): ReactNode;
}

const ACTION =
  'rounded p-1 text-muted-foreground hover:bg-muted hover:text-foreground focus-visible:outline focus-visible:outline-2 focus-visible:outline-primary';

function DaySeparator({ timestamp }: { timestamp: number }) {
  return (
    <div
      role="separator"
      className="my-3 flex items-center gap-3 text-[11px] text-muted-foreground"
    >
      <span className="h-px flex-1 bg-border" />
      {dayLabel(timestamp)}
      <span className="h-px flex-1 bg-border" />
    </div>
  );
}

function EditField({
  initial,
  onSave,
  onCancel,
}: {
  initial: string;
  onSave(text: string): void;
  onCancel(): void;
}) {
  const [text, setText] = useState(initial);
  const field = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const node = field.current;
    if (!node) return;
    node.focus();
    node.setSelectionRange(node.value.length, node.value.length);
  }, []);
  const save = () => {
    const trimmed = text.trim();
    if (trimmed) onSave(trimmed);
  };
  return (
    <div className="mt-1 space-y-1">
      <textarea
        ref={field}
        aria-label="Edit message"
        value={text}
        maxLength={MAX_MESSAGE_LENGTH}
        rows={Math.min(6, text.split('\n').length)}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.nativeEvent.isComposing) return;
          if (event.key === 'Enter' && !event.shiftKey) {
            event.preventDefault();
            save();
          } else if (event.key === 'Escape') {
            event.preventDefault();
            event.stopPropagation();
            onCancel();
          }
        }}
        className="w-full resize-none rounded border border-primary bg-background px-2 py-1 text-sm outline-none"
      />
      <div className="flex gap-2">
        <TextButton tone="primary" onClick={save} disabled={text.trim() === ''}>
          save
        </TextButton>
        <TextButton onClick={onCancel}>cancel</TextButton>
      </div>
    </div>
  );
}

function ReactionPicker({ onPick, onClose }: { onPick(emoji: string): void; onClose(): void }) {
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => first.current?.focus(), []);
  return (
    <div
      role="menu"
      aria-label="Quick reactions"
      onKeyDown={(event) => {
        if (event.key === 'Escape') {
          event.stopPropagation();
          onClose();
        }
      }}
      className="absolute -top-9 right-2 z-10 flex gap-0.5 rounded-full border border-border bg-card px-1 py-0.5 shadow"
    >
      {QUICK_REACTIONS.map((emoji, i) => (
        <button
          key={emoji}
          ref={i === 0 ? first : undefined}
          type="button"
          role="menuitem"
          aria-label={emoji}
          onClick={() => onPick(emoji)}
          className="rounded-full px-1 font-emoji text-base hover:bg-muted focus-visible:outline focus-visible:outline-2 focus-visible:outline-primary"
        >
          {emoji}
        </button>
      ))}
    </div>
  );
}

export const MessageRow = memo(function MessageRow({
  message,
  dayBreak,
  editing,
  outlined,
  highlight,
  actions,
}: {
  message: MessageView;
  /** Draw the day separator before the message. */
  dayBreak: boolean;
  editing: boolean;
  /** Outlined for a moment after a jump to it. */
  outlined: boolean;
  highlight: string;
  actions: MessageActions;
}) {
  const [picking, setPicking] = useState(false);
  // The action bar shows only under the pointer or focus; its icons are drawn from the first
  // time it may show, which spares a scrolled list four icons a row.
  const [active, setActive] = useState(false);
  const activate = active ? undefined : () => setActive(true);
  const { id, own, status } = message;
  if (message.callEvent !== undefined) {
    return (
      <div data-message-id={id} className="px-4">
        {dayBreak && <DaySeparator timestamp={message.timestamp} />}
        {message.callEvent && (
          <CallEventEntry line={message.callEvent} timestamp={message.timestamp} />
        )}
      </div>
    );
  }
  return (
    <div data-message-id={id} className="px-4" onMouseEnter={activate} onFocus={activate}>
      {dayBreak && <DaySeparator timestamp={message.timestamp} />}
      <div
        className={`group relative flex gap-3 rounded px-2 py-1.5 hover:bg-muted/50 focus-within:bg-muted/50 ${
          status === 'queued' ? 'opacity-50' : ''
        } ${outlined ? 'outline outline-2 outline-primary' : ''}`}
      >
        <Avatar peerId={message.senderPeerId} size={28} />
        <div className={`min-w-0 flex-1 ${own && status ? 'pr-10' : ''}`}>
          <div className="flex min-w-0 items-baseline gap-2 text-xs">
            <CutText
              text={message.senderLabel}
              color={own ? undefined : (message.senderColor ?? undefined)}
              className={`max-w-[60%] font-semibold ${own ? 'text-primary' : ''} ${
                // Avatar hues are light; on the light background their names are darkened.
                !own && message.senderColor ? 'brightness-50 dark:brightness-100' : ''
              }`}
            />
            <time
              dateTime={new Date(message.timestamp).toISOString()}
              className="text-muted-foreground"
            >
              {timeOfDay(message.timestamp)}
            </time>
            {message.editedAt !== null && (
              <span
                title={`Edited ${new Date(message.editedAt).toLocaleString()}`}
                className="text-muted-foreground"
              >
                (edited)
              </span>
            )}
          </div>
          {message.quote && (
            <button
              type="button"
              onClick={() => actions.onJumpTo(message.quote!.id)}
              className="mt-1 block max-w-full truncate rounded border-l-2 border-primary/60 bg-muted/60 px-2 py-0.5 text-left text-xs text-muted-foreground hover:text-foreground focus-visible:outline focus-visible:outline-2 focus-visible:outline-primary"
            >
              <span className="font-semibold">{message.quote.senderLabel}</span>:{' '}
              {excerpt(message.quote.text, 80)}
            </button>
          )}
          {editing ? (
            <EditField
              initial={message.text}
              onSave={(text) => actions.onEditSave(id, text)}
              onCancel={actions.onEditCancel}
            />
          ) : message.file !== undefined && message.file !== null ? (
            actions.renderFile?.(message.file, own)
          ) : (
            <div className="text-sm">
              <MessageText text={message.text} highlight={highlight} />
            </div>
          )}
          {message.reactions.length > 0 && (
            <div className="mt-1 flex flex-wrap items-center gap-1">
              {message.reactions.map((chip) => (
                <button
                  key={chip.emoji}
                  type="button"
                  aria-label={`${chip.emoji} reaction (${chip.count})`}
                  aria-pressed={chip.mine}
                  onClick={() => actions.onReact(id, chip.emoji)}
                  className={`rounded-full border px-1.5 text-xs ${
                    chip.mine ? 'border-primary bg-primary/10' : 'border-border'
                  } hover:bg-muted focus-visible:outline focus-visible:outline-2 focus-visible:outline-primary`}
                >
                  <span className="font-emoji">{chip.emoji}</span> {chip.count}
                </button>
              ))}
            </div>
          )}
        </div>
        {own && status && (
          <span className="absolute bottom-1 right-2">
            <StatusMark
              status={status}
              onRetry={actions.onRetry && (() => actions.onRetry?.(id))}
            />
          </span>
        )}
        {!editing && (
          <div
            className={`absolute -top-3 right-2 flex gap-0.5 rounded border border-border bg-card px-0.5 shadow-sm ${
              picking
                ? 'opacity-100'
                : 'opacity-0 group-hover:opacity-100 group-focus-within:opacity-100'
            }`}
          >
            <button
              type="button"
              aria-label="React to message"
              title="React to message"
              aria-expanded={picking}
              onClick={() => setPicking((open) => !open)}
              className={ACTION}
            >
              {active && <SmilePlus aria-hidden="true" className="h-3.5 w-3.5" />}
            </button>
            <button
              type="button"
              aria-label="Reply to message"
              title="Reply to message"
              onClick={() => actions.onReply(id)}
              className={ACTION}
            >
              {active && <Reply aria-hidden="true" className="h-3.5 w-3.5" />}
            </button>
            {own && (
              <>
                {!message.file && (
                  <button
                    type="button"
                    aria-label="Edit message"
                    title="Edit message"
                    onClick={() => actions.onEditStart(id)}
                    className={ACTION}
                  >
                    {active && <Pencil aria-hidden="true" className="h-3.5 w-3.5" />}
                  </button>
                )}
                <button
                  type="button"
                  aria-label="Delete message"
                  title="Delete message"
                  onClick={() => actions.onDelete(id)}
                  className={`${ACTION} hover:text-danger`}
                >
                  {active && <Trash2 aria-hidden="true" className="h-3.5 w-3.5" />}
                </button>
              </>
            )}
          </div>
        )}
        {picking && (
          <ReactionPicker
            onPick={(emoji) => {
              setPicking(false);
              actions.onReact(id, emoji);
            }}
            onClose={() => setPicking(false)}
          />
        )}
      </div>
    </div>
  );
});
