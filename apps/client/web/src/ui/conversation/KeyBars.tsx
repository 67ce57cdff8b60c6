import { TextButton } from '../common/IconButton';

export interface KeyRotationNotice {
  readonly oldPeerId: string;
  readonly newPeerId: string;
}

/** The changed-key warning and the rotation notices of one peer, under the header. */
export function KeyBars({
  name,
  keyChanged,
  rotations,
  onVerify,
  onAcknowledgeKey,
  onAcknowledgeRotation,
}: {
  name: string;
  keyChanged: boolean;
  rotations: readonly KeyRotationNotice[];
  onVerify(): void;
  onAcknowledgeKey(): void;
  onAcknowledgeRotation(oldPeerId: string): void;
}) {
  return (
    <>
      {keyChanged && (
        <div
          role="alert"
          className="flex flex-wrap items-center gap-2 border-b border-warning/40 bg-warning/10 px-4 py-1.5 text-xs"
        >
          <span className="min-w-0 flex-1 break-words text-warning">
            {name}&apos;s encryption key has changed
          </span>
          <TextButton onClick={onVerify}>verify</TextButton>
          <TextButton onClick={onAcknowledgeKey}>acknowledge</TextButton>
        </div>
      )}
      {rotations.map((rotation) => (
        <div
          key={rotation.newPeerId}
          role="status"
          className="flex flex-wrap items-center gap-2 border-b border-info/40 bg-info/10 px-4 py-1.5 text-xs"
        >
          <span className="min-w-0 flex-1 break-words text-info">
            {name} rotated their identity keys (new ID: {rotation.newPeerId.slice(0, 8)}...)
          </span>
          <TextButton onClick={() => onAcknowledgeRotation(rotation.oldPeerId)}>
            acknowledge
          </TextButton>
        </div>
      ))}
    </>
  );
}
