import { transferKey } from '../../files/transferStore';
import { useNetworkState } from '../hooks/useNetworkState';
import { useStore } from '../hooks/useStore';
import { settle } from '../common/settle';
import { useAppSession } from '../session/AppSessionContext';
import type { FileOfferView } from '../conversation/messageView';
import { FileOfferCard } from './FileOfferCard';

/** A file offer's card in a direct conversation with `peerId`, fed from the transfers. */
export function FileOfferCardContainer({
  file,
  own,
  peerId,
  peerName,
}: {
  file: FileOfferView;
  own: boolean;
  peerId: string;
  peerName: string;
}) {
  const { files, actions, network } = useAppSession();
  const snapshot = useStore(files);
  const peerOnline = useNetworkState(network).connectedPeerIds.has(peerId);
  const key = transferKey(peerId, own ? 'send' : 'receive', file.fileId);
  const transfer = snapshot.transfers.get(key) ?? null;
  const offerOpen = snapshot.offers.some(
    (offer) => offer.fromPeerId === peerId && offer.fileId === file.fileId,
  );
  return (
    <FileOfferCard
      own={own}
      fileName={file.fileName}
      fileSize={file.fileSize}
      transfer={transfer}
      offerOpen={offerOpen}
      peerOnline={peerOnline}
      peerName={peerName}
      onAccept={() => settle(actions.acceptFile(peerId, file.fileId), 'failed to accept file:')}
      onDecline={() => actions.declineFile(peerId, file.fileId)}
      onCancel={() => settle(actions.cancelTransfer(key), 'failed to cancel transfer:')}
      onOpen={(path) => settle(actions.openFile(path), 'failed to open file:')}
      onReveal={(path) => settle(actions.revealFile(path), 'failed to show file in folder:')}
      loadPreview={actions.previewFile}
    />
  );
}
