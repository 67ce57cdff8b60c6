import { ArrowDown } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { sameDay } from './dayLabel';
import { MessageRow, type MessageActions } from './MessageRow';
import type { MessageRows } from './messageView';
import { RowLayout } from './windowing';

/** Within this distance of the end the list follows new content. */
export const FOLLOW_THRESHOLD_PX = 80;
/** How long a message stays outlined after a jump to it. */
export const JUMP_OUTLINE_MS = 2000;

export interface MessageListProps {
  rows: MessageRows;
  /** Changing it jumps to the end at once. */
  conversationKey: string;
  editingId: string | null;
  highlight?: string;
  actions: Omit<MessageActions, 'onJumpTo'>;
  emptyText: string;
  /** The user sees the end of the list: clear unread, send read receipts. */
  onReadPoint(): void;
  /** The drawn rows changed: [start, end) of `rows`. */
  onWindowChange?(start: number, end: number): void;
  /** The user reached the start: read older rows; answers whether more may follow. */
  onNearTop?(): Promise<boolean>;
  /** Centres and outlines that message once it is among the rows; a new `seq` asks again. */
  jumpRequest?: JumpRequest | null;
  /** The user came back to the end of the list after a jump. */
  onBackAtEnd?(): void;
}

export interface JumpRequest {
  readonly messageId: string;
  /** Tells one request from the next for the same message. */
  readonly seq: number;
}

/** Older rows are asked for this close to the start. */
export const NEAR_TOP_PX = 400;

interface Viewport {
  top: number;
  height: number;
}

function distanceFromEnd(node: HTMLElement): number {
  return node.scrollHeight - node.scrollTop - node.clientHeight;
}

export function MessageList(props: MessageListProps) {
  const { rows, conversationKey, onReadPoint, onWindowChange, onNearTop, onBackAtEnd } = props;
  const scroller = useRef<HTMLDivElement>(null);
  const layout = useMemo(() => new RowLayout(), []);
  const keys = rows.ids;
  const [viewport, setViewport] = useState<Viewport>({ top: Number.MAX_SAFE_INTEGER, height: 0 });
  const [, setMeasured] = useState(0);
  const [showScrollButton, setShowScrollButton] = useState(false);
  const [outlinedId, setOutlinedId] = useState<string | null>(null);
  const following = useRef(true);
  /** The scroll position at the last read, to tell a move up from content growing. */
  const lastTop = useRef(0);
  const pendingJump = useRef<string | null>(null);
  /** From a jump until its outline ends: the end reached meanwhile is the jump's, not the user's. */
  const settling = useRef(false);
  /** A jump moved the list away from the end, and the user has not come back yet. */
  const awayAfterJump = useRef(false);
  const frame = useRef<number | null>(null);
  const lastSeen = useRef<{ key: string; lastId: string | undefined; count: number }>({
    key: '',
    lastId: undefined,
    count: 0,
  });
  // One read of older rows at a time, and none once the start of the history is reached.
  const older = useRef<{ key: string; busy: boolean; done: boolean }>({
    key: '',
    busy: false,
    done: false,
  });

  layout.setRows(keys);
  const drawn = layout.window(viewport.top, viewport.height);

  // ---- measuring drawn rows ----
  const observer = useMemo(() => {
    if (typeof ResizeObserver === 'undefined') return null;
    return new ResizeObserver((entries) => {
      let changed = false;
      for (const entry of entries) {
        const key = (entry.target as HTMLElement).dataset.rowKey;
        const height = (entry.target as HTMLElement).offsetHeight;
        if (key && height > 0 && layout.measure(key, height)) changed = true;
      }
      if (changed) setMeasured((n) => n + 1);
    });
  }, [layout]);
  useEffect(() => () => observer?.disconnect(), [observer]);
  const rowRef = useCallback(
    (node: HTMLDivElement | null) => {
      if (node) observer?.observe(node);
    },
    [observer],
  );

  // ---- following the end ----
  // Where the browser can say when the rows' height changes, the end is kept in view from
  // there, after its own layout; reading the height after every draw would force one more.
  const followsBySize = typeof ResizeObserver !== 'undefined';
  const content = useRef<HTMLDivElement>(null);
  const hasRows = keys.length > 0;
  useEffect(() => {
    const node = content.current;
    if (!node || !followsBySize) return;
    const observer = new ResizeObserver(() => {
      const list = scroller.current;
      if (!list || !following.current || pendingJump.current !== null) return;
      if (distanceFromEnd(list) > 0) list.scrollTop = list.scrollHeight;
    });
    observer.observe(node);
    return () => observer.disconnect();
  }, [hasRows, followsBySize]);

  // ---- scrolling ----
  const readViewport = useCallback(() => {
    frame.current = null;
    const node = scroller.current;
    if (!node) return;
    const top = node.scrollTop;
    const movedUp = top < lastTop.current;
    lastTop.current = top;
    const atEnd = distanceFromEnd(node) <= FOLLOW_THRESHOLD_PX;
    // Only a move up leaves the end: rows growing under a following list (measured, opened,
    // redrawn) between its scroll and this read must not stop it following.
    if (atEnd && awayAfterJump.current && !settling.current) {
      awayAfterJump.current = false;
      onBackAtEnd?.();
    }
    if (atEnd) following.current = true;
    else if (movedUp) following.current = false;
    else if (following.current && pendingJump.current === null) node.scrollTop = node.scrollHeight;
    setViewport({ top: node.scrollTop, height: node.clientHeight });
    setShowScrollButton(!following.current);
    const state = older.current;
    if (onNearTop && node.scrollTop < NEAR_TOP_PX && !atEnd && !state.busy && !state.done) {
      state.busy = true;
      const key = state.key;
      void onNearTop().then(
        (more) => {
          if (older.current.key !== key) return;
          older.current = { key, busy: false, done: !more };
        },
        () => {
          if (older.current.key === key) older.current = { key, busy: false, done: true };
        },
      );
    }
  }, [onNearTop, onBackAtEnd]);

  // Older rows added above keep the rows on screen where they were: the list moves down by
  // the height added (at the very top the browser does not anchor the scroll by itself).
  const firstKey = keys[0];
  const shownFirst = useRef<{ conversation: string; key: string | undefined }>({
    conversation: '',
    key: undefined,
  });
  useLayoutEffect(() => {
    const before = shownFirst.current;
    shownFirst.current = { conversation: conversationKey, key: firstKey };
    const node = scroller.current;
    if (!node || following.current || before.conversation !== conversationKey) return;
    if (before.key === undefined || before.key === firstKey) return;
    const index = keys.indexOf(before.key);
    if (index > 0) {
      node.scrollTop += layout.offsetOf(index);
      setViewport({ top: node.scrollTop, height: node.clientHeight });
      // Too little came to leave the top: the next page is asked for without a scroll.
      requestAnimationFrame(readViewport);
    }
  }, [firstKey, conversationKey, keys, layout, readViewport]);

  const onScroll = useCallback(() => {
    // At most once per animation frame.
    if (frame.current === null) frame.current = requestAnimationFrame(readViewport);
  }, [readViewport]);
  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );

  // A new conversation starts at its end; new content keeps the end in view while following,
  // and a message of the user's own always brings the list back to following.
  const lastIndex = keys.length - 1;
  const lastView = lastIndex >= 0 ? rows.viewAt(lastIndex) : undefined;
  const lastId = lastView?.id;
  const lastOwn = lastView?.own ?? false;
  const count = keys.length;
  useLayoutEffect(() => {
    const seen = lastSeen.current;
    const switched = seen.key !== conversationKey;
    const newLast = !switched && lastId !== undefined && lastId !== seen.lastId;
    // A message that arrives late sorts above the last row, yet it is new to the reader too.
    const grew = newLast || (!switched && count > seen.count);
    lastSeen.current = { key: conversationKey, lastId, count };
    if (switched) older.current = { key: conversationKey, busy: false, done: false };
    if (switched || (newLast && lastOwn)) following.current = true;
    if (switched || (grew && following.current)) {
      const node = scroller.current;
      if (node && (switched || !followsBySize)) {
        node.scrollTop = node.scrollHeight;
        lastTop.current = node.scrollTop;
        setViewport({ top: node.scrollTop, height: node.clientHeight });
      }
      setShowScrollButton(false);
      if (switched || grew) onReadPoint();
    }
  }, [conversationKey, lastId, lastOwn, count, onReadPoint, followsBySize]);

  // After every draw: keep the end in view while following, finish a pending jump.
  useLayoutEffect(() => {
    const node = scroller.current;
    if (!node) return;
    const jump = pendingJump.current;
    if (jump) {
      const row = Array.from(node.querySelectorAll<HTMLElement>('[data-row-key]')).find(
        (element) => element.dataset.rowKey === jump,
      );
      if (row) {
        pendingJump.current = null;
        row.scrollIntoView({ block: 'center' });
      }
    } else if (!followsBySize && following.current && distanceFromEnd(node) > 0) {
      node.scrollTop = node.scrollHeight;
    }
  });

  // Coming back to the window at the end of the list counts as seeing it.
  useEffect(() => {
    const onFocus = () => {
      if (following.current) onReadPoint();
    };
    window.addEventListener('focus', onFocus);
    document.addEventListener('visibilitychange', onFocus);
    return () => {
      window.removeEventListener('focus', onFocus);
      document.removeEventListener('visibilitychange', onFocus);
    };
  }, [onReadPoint]);

  useEffect(() => {
    onWindowChange?.(drawn.start, drawn.end);
  }, [drawn.start, drawn.end, onWindowChange]);

  useEffect(() => {
    if (outlinedId === null) return;
    const timer = setTimeout(() => {
      settling.current = false;
      setOutlinedId(null);
    }, JUMP_OUTLINE_MS);
    return () => clearTimeout(timer);
  }, [outlinedId]);

  // Read through a ref, so the rows' actions stay the same while rows come and go.
  const keysRef = useRef(keys);
  useLayoutEffect(() => {
    keysRef.current = keys;
  }, [keys]);
  const jumpTo = useCallback(
    (messageId: string) => {
      const index = keysRef.current.indexOf(messageId);
      const node = scroller.current;
      if (index < 0 || !node) return;
      following.current = false;
      settling.current = true;
      awayAfterJump.current = true;
      pendingJump.current = messageId;
      setOutlinedId(messageId);
      // Draw the rows around the target first; the layout effect then centres it exactly.
      const top = Math.max(0, layout.offsetOf(index) - node.clientHeight / 2);
      node.scrollTop = top;
      setViewport({ top, height: node.clientHeight });
    },
    [layout],
  );

  // A jump asked from outside runs once its message is among the rows.
  const jumpRequest = props.jumpRequest ?? null;
  const doneSeq = useRef<number | null>(null);
  useLayoutEffect(() => {
    if (jumpRequest === null || doneSeq.current === jumpRequest.seq) return;
    if (!keys.includes(jumpRequest.messageId)) return;
    doneSeq.current = jumpRequest.seq;
    jumpTo(jumpRequest.messageId);
  }, [jumpRequest, keys, jumpTo]);

  const scrollToEnd = () => {
    const node = scroller.current;
    if (!node) return;
    if (awayAfterJump.current) {
      awayAfterJump.current = false;
      onBackAtEnd?.();
    }
    following.current = true;
    setShowScrollButton(false);
    node.scrollTo({ top: node.scrollHeight, behavior: 'smooth' });
    onReadPoint();
  };

  const actions = useMemo(() => ({ ...props.actions, onJumpTo: jumpTo }), [props.actions, jumpTo]);

  return (
    <div className="relative min-h-0 flex-1">
      <div
        ref={scroller}
        onScroll={onScroll}
        data-testid="message-list"
        className="h-full overflow-y-auto py-2"
      >
        {keys.length === 0 ? (
          <p className="p-6 text-center text-sm text-muted-foreground">{props.emptyText}</p>
        ) : (
          <div ref={content}>
            <div style={{ height: drawn.topSpacer }} aria-hidden="true" />
            {Array.from({ length: drawn.end - drawn.start }, (_, i) => {
              const index = drawn.start + i;
              const message = rows.viewAt(index);
              const dayBreak =
                index === 0 || !sameDay(rows.timestampAt(index - 1), message.timestamp);
              return (
                <div key={message.id} ref={rowRef} data-row-key={message.id}>
                  <MessageRow
                    message={message}
                    dayBreak={dayBreak}
                    editing={props.editingId === message.id}
                    outlined={outlinedId === message.id}
                    highlight={props.highlight ?? ''}
                    actions={actions}
                  />
                </div>
              );
            })}
            <div style={{ height: drawn.bottomSpacer }} aria-hidden="true" />
          </div>
        )}
      </div>
      {showScrollButton && (
        <button
          type="button"
          aria-label="Scroll to bottom"
          title="Scroll to bottom"
          onClick={scrollToEnd}
          className="absolute bottom-3 right-4 rounded-full border border-border bg-card p-2 text-muted-foreground shadow hover:text-foreground focus-visible:outline focus-visible:outline-2 focus-visible:outline-primary"
        >
          <ArrowDown aria-hidden="true" className="h-4 w-4" />
        </button>
      )}
    </div>
  );
}
