import { Send, X } from 'lucide-react';
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { IconButton } from '../common/IconButton';
import { composerKeyAction, COUNTER_FROM, MAX_MESSAGE_LENGTH, sendableText } from './composerKeys';
import { excerpt } from './messageView';
import { TypingSignal } from './typingSignal';

/** The composer grows with its text up to this height. */
export const COMPOSER_MAX_HEIGHT_PX = 150;

export interface ReplyTarget {
  readonly messageId: string;
  /** "yourself" for the user's own message, otherwise the sender's name. */
  readonly senderLabel: string;
  readonly text: string;
}

export interface ComposerProps {
  /** Shown as "Message {name}...". */
  name: string;
  /** Changing it clears the draft. */
  conversationKey: string;
  replyTo: ReplyTarget | null;
  onSend(text: string, replyTo: string | null): void;
  onCancelReply(): void;
  /** Up in an empty composer: edit the last message of the user's own. */
  onEditLast(): void;
  /** A text on the send button in place of its icon. */
  sendText?: string;
  /** Typing indicator; omitted where there is none. */
  onTyping?(isTyping: boolean): void;
  /** Buttons before the text field (attaching files), and what they staged above it. */
  attachButtons?: ReactNode;
  staged?: ReactNode;
}

/**
 * Where the engine sizes a field to its content itself, no height is measured: measuring
 * forces a layout on every key.
 */
const SIZES_ITSELF =
  typeof CSS !== 'undefined' &&
  typeof CSS.supports === 'function' &&
  CSS.supports('field-sizing', 'content');

function fitHeight(node: HTMLTextAreaElement | null): void {
  if (!node || SIZES_ITSELF) return;
  // An empty field is one row high on its own; measuring it would force a layout per send.
  if (node.value === '') {
    node.style.height = '';
    return;
  }
  node.style.height = 'auto';
  // The box's height includes its borders; scrollHeight does not.
  const borders = node.offsetHeight - node.clientHeight;
  node.style.height = `${Math.min(node.scrollHeight + borders, COMPOSER_MAX_HEIGHT_PX)}px`;
}

export function ReplyBar({ target, onCancel }: { target: ReplyTarget; onCancel(): void }) {
  return (
    <div className="flex items-center gap-2 border-t border-border bg-muted/50 px-4 py-1.5 text-xs">
      <p className="min-w-0 flex-1 truncate text-muted-foreground">
        Replying to <strong className="text-foreground">{target.senderLabel}</strong>:{' '}
        {excerpt(target.text, 60)}
      </p>
      <IconButton label="Cancel reply" onClick={onCancel}>
        <X aria-hidden="true" className="h-3.5 w-3.5" />
      </IconButton>
    </div>
  );
}

export function Composer(props: ComposerProps) {
  const { onTyping, replyTo } = props;
  const [text, setText] = useState('');
  const field = useRef<HTMLTextAreaElement>(null);
  // The container keeps `onTyping` stable per conversation.
  const typing = useMemo(() => new TypingSignal((isTyping) => onTyping?.(isTyping)), [onTyping]);
  useEffect(() => () => typing.dispose(), [typing]);

  // A new conversation starts with an empty composer, focused.
  const [draftFor, setDraftFor] = useState(props.conversationKey);
  if (draftFor !== props.conversationKey) {
    setDraftFor(props.conversationKey);
    setText('');
  }
  useEffect(() => field.current?.focus(), [props.conversationKey, replyTo?.messageId]);

  // Grows with the text up to the cap; a width change (the window, the sidebar) refits it.
  useLayoutEffect(() => fitHeight(field.current), [text]);
  useEffect(() => {
    const node = field.current;
    if (!node || typeof ResizeObserver === 'undefined') return;
    let width = node.clientWidth;
    const observer = new ResizeObserver(() => {
      if (node.clientWidth === width) return;
      width = node.clientWidth;
      fitHeight(node);
    });
    observer.observe(node);
    return () => observer.disconnect();
  }, []);

  const change = (value: string) => {
    setText(value);
    typing.changed(value);
  };

  const send = () => {
    const body = sendableText(text);
    if (body === null) return;
    props.onSend(body, replyTo?.messageId ?? null);
    setText('');
    typing.stop();
    props.onCancelReply();
  };

  const length = text.length;
  return (
    <div>
      {replyTo && <ReplyBar target={replyTo} onCancel={props.onCancelReply} />}
      {props.staged}
      <form
        className="flex items-end gap-2 border-t border-border px-4 py-3"
        onSubmit={(event) => {
          event.preventDefault();
          send();
        }}
      >
        {props.attachButtons}
        <div className="relative min-w-0 flex-1">
          <textarea
            ref={field}
            aria-label={`Message ${props.name}`}
            placeholder={`Message ${props.name}...`}
            value={text}
            rows={1}
            style={SIZES_ITSELF ? { fieldSizing: 'content' } : undefined}
            maxLength={MAX_MESSAGE_LENGTH}
            onChange={(event) => change(event.target.value)}
            onKeyDown={(event) => {
              const action = composerKeyAction({
                key: event.key,
                shiftKey: event.shiftKey,
                isComposing: event.nativeEvent.isComposing,
                text,
                replying: replyTo !== null,
              });
              if (!action) return;
              event.preventDefault();
              if (action === 'send') send();
              else if (action === 'cancel-reply') props.onCancelReply();
              else props.onEditLast();
            }}
            className="block max-h-[150px] w-full resize-none rounded border border-border bg-background px-3 py-2 text-sm outline-none focus:border-primary"
          />
          {length >= COUNTER_FROM && (
            <span
              aria-live="polite"
              className={`absolute bottom-1 right-2 text-[10px] ${
                length >= MAX_MESSAGE_LENGTH ? 'text-danger' : 'text-muted-foreground'
              }`}
            >
              {length}/{MAX_MESSAGE_LENGTH}
            </span>
          )}
        </div>
        <button
          type="submit"
          aria-label={props.sendText ? undefined : 'Send message'}
          title={props.sendText ? undefined : 'Send message'}
          disabled={sendableText(text) === null}
          className="inline-flex h-9 min-w-9 shrink-0 px-2 items-center justify-center rounded bg-primary text-primary-foreground hover:opacity-90 focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-primary disabled:opacity-40"
        >
          {props.sendText ?? <Send aria-hidden="true" className="h-4 w-4" />}
        </button>
      </form>
    </div>
  );
}
