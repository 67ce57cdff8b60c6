// File transfer as a network feature: owns the file messages and the transfer manager;
// resuming transfers takes its place in the channel-open sequence.

import type { MessageStore } from '../messaging/messageStore';
import type { FeatureContext, NetworkFeature } from '../network/networkFeature';
import type { PeerMessageRoute, PeerMessageRoutes } from '../network/peerMessageRoute';
import {
  FILE_ROUTES,
  type DirOfferPeerMessage,
  type FileAcceptPeerMessage,
  type FileCancelPeerMessage,
  type FileChunkPeerMessage,
  type FileOfferPeerMessage,
  type FileRequestPeerMessage,
  type ResumeAcceptPeerMessage,
  type ResumeRejectPeerMessage,
  type ResumeTransferPeerMessage,
} from './fileMessages';
import { FileTransferManager } from './fileTransferManager';

type Handler = NonNullable<PeerMessageRoute<FeatureContext, unknown>['handle']>;

export interface Files {
  readonly feature: NetworkFeature;
  readonly manager: FileTransferManager;
}

export function createFiles(deps: { messages: MessageStore }): Files {
  const manager = new FileTransferManager({ messages: deps.messages });
  const handle: Record<string, Handler> = {
    'file-offer': (_c, from, m) => manager.onOffer(from, m as FileOfferPeerMessage),
    'file-accept': (_c, _from, m, origin) => manager.onAccept(origin, m as FileAcceptPeerMessage),
    'file-chunk': (_c, from, m) => manager.onChunk(from, m as FileChunkPeerMessage),
    'dir-offer': (_c, from, m) => manager.onDirOffer(from, m as DirOfferPeerMessage),
    'file-request': (_c, _from, m, origin) =>
      manager.onFileRequest(origin, m as FileRequestPeerMessage),
    'resume-transfer': (_c, _from, m, origin) =>
      manager.onResumeRequest(origin, m as ResumeTransferPeerMessage),
    'resume-accept': (_c, from, m) => manager.onResumeAccept(from, m as ResumeAcceptPeerMessage),
    'resume-reject': (_c, from, m) => manager.onResumeReject(from, m as ResumeRejectPeerMessage),
    'file-cancel': (_c, from, m) => manager.onCancel(from, m as FileCancelPeerMessage),
  };
  const handlers: Record<string, PeerMessageRoute<FeatureContext, unknown>> = {};
  for (const [type, route] of Object.entries(FILE_ROUTES)) {
    handlers[type] = { ...route, handle: handle[type] };
  }
  const feature: NetworkFeature = {
    name: 'files',
    handlers: handlers as PeerMessageRoutes<FeatureContext>,
    start: (context) => manager.start(context),
    onChannelOpen: (peerId) => manager.onPeerBack(peerId),
    onChannelClose: (peerId) => manager.onPeerGone(peerId),
    stop: () => manager.stop(),
  };
  return { feature, manager };
}
