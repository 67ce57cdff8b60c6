import { useState } from 'react';
import { Modal } from '../common/Modal';
import { TextButton } from '../common/IconButton';
import { INVALID_PEER_ID_TEXT, parsePeerIdInput } from './peerIdFormat';

/** Asks for a peer ID and sends it a contact request (in lower case). */
export function AddContactDialog({
  onSend,
  onClose,
}: {
  onSend(peerId: string): void;
  onClose(): void;
}) {
  const [text, setText] = useState('');
  const peerId = parsePeerIdInput(text);
  const invalid = text.trim() !== '' && peerId === null;
  const send = () => {
    if (!peerId) return;
    onSend(peerId);
    onClose();
  };
  return (
    <Modal title="Add Contact" onClose={onClose}>
      <form
        className="space-y-4"
        onSubmit={(event) => {
          event.preventDefault();
          send();
        }}
      >
        <header className="space-y-1">
          <h2 className="text-lg font-semibold">Add Contact</h2>
          <p className="text-sm text-muted-foreground">
            Enter the peer ID to send a contact request
          </p>
        </header>
        <div className="space-y-1">
          <label htmlFor="add-contact-peer-id" className="block text-xs text-muted-foreground">
            Peer ID
          </label>
          <input
            id="add-contact-peer-id"
            value={text}
            onChange={(event) => setText(event.target.value)}
            placeholder="e.g., a1b2c3d4e5f6..."
            autoComplete="off"
            spellCheck={false}
            aria-invalid={invalid}
            aria-describedby="add-contact-hint"
            className={`w-full rounded border bg-background px-3 py-2 text-sm outline-none ${
              invalid ? 'border-danger focus:border-danger' : 'border-border focus:border-primary'
            }`}
          />
          <p
            id="add-contact-hint"
            className={`text-xs ${invalid ? 'text-danger' : 'text-muted-foreground'}`}
          >
            {invalid ? INVALID_PEER_ID_TEXT : 'The hexadecimal peer ID (public key)'}
          </p>
        </div>
        <div className="flex justify-end gap-2">
          <TextButton onClick={onClose} className="px-3 py-1.5 text-sm">
            Cancel
          </TextButton>
          <TextButton
            type="submit"
            tone="primary"
            disabled={!peerId}
            className="px-3 py-1.5 text-sm"
          >
            Send Request
          </TextButton>
        </div>
      </form>
    </Modal>
  );
}
