import { CANCELLED_BY_PEER } from '../../files/fileTransferManager';
import { isInFlight, type TransferRecord } from '../../files/transferStore';
import type { PreviewImage } from '../session/appSession';
import { isPreviewImageName } from './previewNames';
import { rateAndTimeLeft, readableSize } from './readableSize';
import { TransferredImagePreview } from './TransferredImagePreview';
import { TransferBar } from './TransferBar';

export interface FileOfferCardProps {
  own: boolean;
  fileName: string;
  fileSize: number;
  /** The transfer of this offer, once there is one. */
  transfer: TransferRecord | null;
  /** An incoming offer that may still be accepted. */
  offerOpen: boolean;
  peerOnline: boolean;
  peerName: string;
  onAccept(): void;
  onDecline(): void;
  onCancel(): void;
  /** A received, saved file: open it, show it in its folder, preview it (images only). */
  onOpen(path: string): void;
  onReveal(path: string): void;
  loadPreview(path: string): Promise<PreviewImage>;
}

export const CARD_BUTTON =
  'rounded border border-border px-2 py-0.5 text-xs hover:bg-muted disabled:cursor-not-allowed disabled:opacity-50 focus-visible:outline focus-visible:outline-2 focus-visible:outline-primary';

/** Why a transfer ended short, as its card says it. */
export function reasonText(transfer: TransferRecord, peerName: string): string | null {
  if (transfer.status !== 'error' && transfer.status !== 'cancelled') return null;
  if (transfer.reason === undefined || transfer.reason === 'cancelled') return null;
  return transfer.reason === CANCELLED_BY_PEER ? `cancelled by ${peerName}` : transfer.reason;
}

/** A file offer in the conversation, with the state of its transfer. */
export function FileOfferCard(props: FileOfferCardProps) {
  const { transfer } = props;
  const reason = transfer ? reasonText(transfer, props.peerName) : null;
  const moving = transfer?.status === 'transferring' && (transfer.rate ?? 0) > 0;
  const savedPath =
    transfer?.direction === 'receive' && transfer.status === 'complete'
      ? (transfer.savedPath ?? null)
      : null;
  return (
    <div className="mt-1 space-y-1 rounded border border-border bg-card px-3 py-2 text-sm">
      <p className="min-w-0 break-words">
        {props.own ? 'sent' : 'offers'} a file: <span className="font-bold">{props.fileName}</span>{' '}
        <span className="text-muted-foreground">{readableSize(props.fileSize)}</span>
      </p>
      {transfer && (
        <div className="flex flex-wrap items-center gap-2">
          <TransferBar status={transfer.status} progress={transfer.progress} />
          {moving && (
            <span className="text-xs text-muted-foreground">
              {rateAndTimeLeft(transfer.rate!, transfer.fileSize * (1 - transfer.progress))}
            </span>
          )}
          {(isInFlight(transfer) || transfer.status === 'interrupted') && (
            <button type="button" onClick={props.onCancel} className={CARD_BUTTON}>
              cancel
            </button>
          )}
        </div>
      )}
      {reason && <p className="text-xs text-danger">{reason}</p>}
      {savedPath !== null && (
        <>
          {isPreviewImageName(props.fileName) && (
            <TransferredImagePreview
              key={savedPath}
              path={savedPath}
              load={props.loadPreview}
              onOpen={() => props.onOpen(savedPath)}
            />
          )}
          <div className="flex items-center gap-2">
            <button type="button" onClick={() => props.onOpen(savedPath)} className={CARD_BUTTON}>
              open
            </button>
            <button type="button" onClick={() => props.onReveal(savedPath)} className={CARD_BUTTON}>
              show in folder
            </button>
          </div>
        </>
      )}
      {!transfer && !props.own && props.offerOpen && (
        <div className="flex items-center gap-2">
          <button
            type="button"
            onClick={props.onAccept}
            disabled={!props.peerOnline}
            className={`${CARD_BUTTON} border-success text-success`}
          >
            accept
          </button>
          <button type="button" onClick={props.onDecline} className={CARD_BUTTON}>
            decline
          </button>
          {!props.peerOnline && <span className="text-xs text-muted-foreground">peer offline</span>}
        </div>
      )}
    </div>
  );
}
