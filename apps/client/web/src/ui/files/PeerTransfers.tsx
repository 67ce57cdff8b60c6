import { memo } from 'react';
import { keyOf, type TransferRecord } from '../../files/transferStore';
import { useStore } from '../hooks/useStore';
import { settle } from '../common/settle';
import { useAppSession } from '../session/AppSessionContext';
import { CARD_BUTTON, reasonText } from './FileOfferCard';
import { readableSize } from './readableSize';
import { TransferBar } from './TransferBar';

/** Folder progress: the share of the listed bytes that arrived. */
function folderProgress(
  files: readonly { name: string; size: number }[],
  records: TransferRecord[],
) {
  const total = files.reduce((sum, f) => sum + f.size, 0);
  if (total === 0) return 1;
  const done = records.reduce((sum, r) => sum + r.fileSize * r.progress, 0);
  return Math.min(1, done / total);
}

/** A folder download as one bar: failed when a file failed, done when every file with bytes is. */
function folderStatus(
  files: readonly { name: string; size: number }[],
  records: TransferRecord[],
): TransferRecord['status'] {
  if (records.some((r) => r.status === 'error')) return 'error';
  const done = new Set(records.filter((r) => r.status === 'complete').map((r) => r.relPath));
  return files.every((f) => f.size === 0 || done.has(f.name)) ? 'complete' : 'transferring';
}

/**
 * Below the messages: the folders the peer offered (each file with "download", then "open"
 * once saved; the folder with "download all" and its total progress), and the transfers no
 * offer card shows.
 */
export function PeerTransfers({ peerId, peerName }: { peerId: string; peerName: string }) {
  const { files, actions } = useAppSession();
  const snapshot = useStore(files);
  const folders = snapshot.dirOffers.filter(
    (o) => o.peerId === peerId && o.direction === 'receive',
  );
  const cardless = [...snapshot.transfers.values()].filter(
    (r) => r.peerId === peerId && r.dirId !== undefined,
  );
  if (folders.length === 0 && cardless.length === 0) return null;
  return (
    <section
      aria-label={`Files with ${peerName}`}
      className="max-h-56 space-y-2 overflow-y-auto border-t border-border px-4 py-2 text-sm"
    >
      {folders.map((folder) => {
        const records = cardless.filter(
          (r) => r.dirId === folder.dirId && r.direction === 'receive',
        );
        const byPath = new Map(records.map((r) => [r.relPath, r]));
        return (
          <div
            key={folder.dirId}
            className="space-y-1 rounded border border-border bg-card px-3 py-2"
          >
            <div className="flex flex-wrap items-center gap-2">
              <span>
                {peerName} shares directory: <span className="font-bold">{folder.dirName}/</span>
              </span>
              {folder.downloading ? (
                <TransferBar
                  status={folderStatus(folder.files, records)}
                  progress={folderProgress(folder.files, records)}
                />
              ) : (
                <button
                  type="button"
                  onClick={() => actions.downloadFolder(peerId, folder.dirId)}
                  className={CARD_BUTTON}
                >
                  download all
                </button>
              )}
            </div>
            <ul className="space-y-0.5">
              {folder.files.map((file) => (
                <FolderFileRow
                  key={file.name}
                  peerId={peerId}
                  dirId={folder.dirId}
                  name={file.name}
                  size={file.size}
                  record={byPath.get(file.name)}
                  asked={folder.downloading === true || folder.wanted?.includes(file.name) === true}
                />
              ))}
            </ul>
          </div>
        );
      })}
      {cardless
        .filter((r) => r.direction === 'send')
        .map((record) => (
          <SendingRow key={keyOf(record)} record={record} peerName={peerName} />
        ))}
    </section>
  );
}

/**
 * One file of a folder offer: its bar once asked for, "download" before, "open" once saved.
 * Memoised: a folder of thousands of files redraws only the rows whose transfer moved.
 */
const FolderFileRow = memo(function FolderFileRow({
  peerId,
  dirId,
  name,
  size,
  record,
  asked,
}: {
  peerId: string;
  dirId: string;
  name: string;
  size: number;
  record: TransferRecord | undefined;
  asked: boolean;
}) {
  const { actions } = useAppSession();
  return (
    <li className="flex min-w-0 items-center gap-2 text-xs">
      <span className="min-w-0 flex-1 truncate">{name}</span>
      <span className="text-muted-foreground">{readableSize(size)}</span>
      {record && <TransferBar status={record.status} progress={record.progress} />}
      {!record && !asked && (
        <button
          type="button"
          aria-label={`download ${name}`}
          onClick={() => actions.downloadFolderFile(peerId, dirId, name)}
          className={CARD_BUTTON}
        >
          download
        </button>
      )}
      {record?.status === 'complete' && record.savedPath && (
        <button
          type="button"
          aria-label={`open ${name}`}
          onClick={() => settle(actions.openFile(record.savedPath!), 'failed to open file:')}
          className={CARD_BUTTON}
        >
          open
        </button>
      )}
    </li>
  );
});

/** A file going out without a card of its own (asked for from a folder offer). */
const SendingRow = memo(function SendingRow({
  record,
  peerName,
}: {
  record: TransferRecord;
  peerName: string;
}) {
  const { actions } = useAppSession();
  const reason = reasonText(record, peerName);
  return (
    <div className="flex flex-wrap items-center gap-2 text-xs">
      <span>sending</span>
      <span className="min-w-0 truncate font-bold">{record.relPath ?? record.fileName}</span>
      <span className="text-muted-foreground">{readableSize(record.fileSize)}</span>
      <TransferBar status={record.status} progress={record.progress} />
      {reason && <span className="text-danger">{reason}</span>}
      {(record.status === 'pending' || record.status === 'transferring') && (
        <button
          type="button"
          onClick={() =>
            settle(actions.cancelTransfer(keyOf(record)), 'failed to cancel transfer:')
          }
          className={CARD_BUTTON}
        >
          cancel
        </button>
      )}
    </div>
  );
});
