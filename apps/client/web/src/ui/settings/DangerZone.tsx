import { useState } from 'react';
import { errorText } from '../identity/errorText';
import { TextButton } from '../common/IconButton';
import { Modal } from '../common/Modal';
import { SettingsSection } from './SettingsSection';

export interface DangerZoneActions {
  onClearMessages(): Promise<void>;
  onClearKnownKeys(): Promise<void>;
  /** Deletes the identity files; on success the page reloads into set-up. */
  onReset(): Promise<void>;
}

type Pending = 'messages' | 'keys' | 'reset' | null;

function ConfirmRow({
  text,
  confirmLabel,
  onConfirm,
  onCancel,
}: {
  text: string;
  confirmLabel: string;
  onConfirm(): void;
  onCancel(): void;
}) {
  return (
    <div className="space-y-2 rounded border border-danger/40 bg-danger/5 p-2">
      <p className="text-xs">{text}</p>
      <div className="flex gap-2">
        <TextButton tone="danger" onClick={onConfirm}>
          {confirmLabel}
        </TextButton>
        <TextButton onClick={onCancel}>Cancel</TextButton>
      </div>
    </div>
  );
}

function Action({
  heading,
  button,
  question,
  confirmLabel = 'Confirm',
  asking,
  onAsk,
  onConfirm,
  onCancel,
}: {
  heading: string;
  button: string;
  question: string;
  confirmLabel?: string;
  asking: boolean;
  onAsk(): void;
  onConfirm(): void;
  onCancel(): void;
}) {
  return (
    <div className="space-y-2">
      <h3 className="text-xs font-semibold">{heading}</h3>
      {asking ? (
        <ConfirmRow
          text={question}
          confirmLabel={confirmLabel}
          onConfirm={onConfirm}
          onCancel={onCancel}
        />
      ) : (
        <TextButton tone="danger" onClick={onAsk}>
          {button}
        </TextButton>
      )}
    </div>
  );
}

/**
 * The destructive actions, each confirmed inline. Failures of the two clears go to the screen's
 * error line (under the display name), a failed reset to an alert.
 */
export function DangerZone({
  onClearMessages,
  onClearKnownKeys,
  onReset,
  onError,
}: DangerZoneActions & { onError(text: string | null): void }) {
  const [pending, setPending] = useState<Pending>(null);
  const [resetFailure, setResetFailure] = useState<string | null>(null);

  const run = async (action: () => Promise<void>, report: (text: string) => void) => {
    setPending(null);
    onError(null);
    try {
      await action();
    } catch (failure) {
      report(errorText(failure));
    }
  };

  return (
    <SettingsSection title="Danger Zone" tone="danger">
      <Action
        heading="Clear Messages"
        button="Delete all messages"
        question="Permanently delete all chat history."
        asking={pending === 'messages'}
        onAsk={() => setPending('messages')}
        onConfirm={() => void run(onClearMessages, onError)}
        onCancel={() => setPending(null)}
      />
      <Action
        heading="Clear Known Keys"
        button="Delete all known keys"
        question="Remove all TOFU-pinned peer keys. Keys will be re-pinned on next connection."
        asking={pending === 'keys'}
        onAsk={() => setPending('keys')}
        onConfirm={() => void run(onClearKnownKeys, onError)}
        onCancel={() => setPending(null)}
      />
      <Action
        heading="Reset Identity"
        button="Reset identity"
        question="Delete your identity and return to setup. You can re-enter the same username and password to get the same keypair back."
        confirmLabel="Confirm reset"
        asking={pending === 'reset'}
        onAsk={() => setPending('reset')}
        onConfirm={() => void run(onReset, setResetFailure)}
        onCancel={() => setPending(null)}
      />
      {resetFailure !== null && (
        <Modal title="Reset failed" role="alertdialog" onClose={() => setResetFailure(null)}>
          <p className="mb-4 break-words text-sm">{resetFailure}</p>
          <div className="flex justify-end">
            <TextButton onClick={() => setResetFailure(null)}>OK</TextButton>
          </div>
        </Modal>
      )}
    </SettingsSection>
  );
}
