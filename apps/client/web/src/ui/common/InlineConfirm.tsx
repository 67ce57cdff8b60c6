import { TextButton } from './IconButton';

/** A question with "yes" and "no" in place of the button that asked it. */
export function InlineConfirm({
  question,
  onYes,
  onNo,
}: {
  question: string;
  onYes(): void;
  onNo(): void;
}) {
  return (
    <span className="flex items-center gap-1 text-xs">
      <span className="text-danger">{question}</span>
      <TextButton tone="danger" onClick={onYes} autoFocus>
        yes
      </TextButton>
      <TextButton onClick={onNo}>no</TextButton>
    </span>
  );
}
