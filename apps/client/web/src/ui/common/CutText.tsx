/** A name or text cut to its box with an ellipsis; the whole text is in the tooltip. */
export function CutText({ text, className = '' }: { text: string; className?: string }) {
  return (
    <span title={text} className={`min-w-0 truncate ${className}`}>
      {text}
    </span>
  );
}
