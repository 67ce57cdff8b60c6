/** A name or text cut to its box with an ellipsis; the whole text is in the tooltip. */
export function CutText({
  text,
  className = '',
  color,
}: {
  text: string;
  className?: string;
  /** A CSS colour over the class's. */
  color?: string;
}) {
  return (
    <span
      title={text}
      style={color ? { color } : undefined}
      className={`min-w-0 truncate ${className}`}
    >
      {text}
    </span>
  );
}
