import { Fragment, memo } from 'react';
import { highlightParts, parseMessageText, type InlineSegment } from './messageText';

function Highlighted({ text, term }: { text: string; term: string }) {
  if (!term) return <>{text}</>;
  return (
    <>
      {highlightParts(text, term).map((part, i) =>
        part.match ? (
          <mark key={i} className="rounded-sm bg-warning/40 text-foreground">
            {part.text}
          </mark>
        ) : (
          <Fragment key={i}>{part.text}</Fragment>
        ),
      )}
    </>
  );
}

function Segment({ segment, term }: { segment: InlineSegment; term: string }) {
  switch (segment.kind) {
    case 'plain':
      return <Highlighted text={segment.text} term={term} />;
    case 'bold':
      return (
        <strong className="font-bold">
          <Highlighted text={segment.text} term={term} />
        </strong>
      );
    case 'italic':
      return (
        <em>
          <Highlighted text={segment.text} term={term} />
        </em>
      );
    case 'code':
      return <code className="rounded bg-muted px-1 text-[0.9em]">{segment.text}</code>;
    case 'strike':
      return <s>{segment.text}</s>;
    case 'link':
      return (
        <a
          href={segment.href}
          target="_blank"
          rel="noopener noreferrer"
          referrerPolicy="no-referrer"
          className="text-info underline underline-offset-2 hover:opacity-80"
        >
          {segment.text}
        </a>
      );
  }
}

/**
 * A message body. Everything the peer wrote ends up in text nodes; only http(s) links become
 * anchors. `highlight` marks a search term in plain, bold and italic text.
 */
export const MessageText = memo(function MessageText({
  text,
  highlight = '',
}: {
  text: string;
  highlight?: string;
}) {
  return (
    <div className="whitespace-pre-wrap break-words [overflow-wrap:anywhere]">
      {parseMessageText(text).map((block, b) =>
        block.kind === 'code-block' ? (
          <pre
            key={b}
            className="my-1 overflow-x-auto whitespace-pre rounded border border-border bg-muted p-2 text-xs"
          >
            {block.text}
          </pre>
        ) : (
          <Fragment key={b}>
            {block.lines.map((line, l) => (
              <Fragment key={l}>
                {l > 0 && <br />}
                {line.map((segment, s) => (
                  <Segment key={s} segment={segment} term={highlight} />
                ))}
              </Fragment>
            ))}
          </Fragment>
        ),
      )}
    </div>
  );
});
