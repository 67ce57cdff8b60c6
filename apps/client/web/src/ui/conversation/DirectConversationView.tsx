import type { ReactNode } from 'react';
import { Composer, type ReplyTarget } from './Composer';
import { ConversationHeader, type ConversationHeaderProps } from './ConversationHeader';
import { KeyBars, type KeyRotationNotice } from './KeyBars';
import { LoadedMessageList } from './LoadedMessageList';
import type { JumpRequest } from './MessageList';
import type { MessageActions } from './MessageRow';
import type { MessageRows } from './messageView';

export interface DirectConversationViewProps {
  header: ConversationHeaderProps;
  keyChanged: boolean;
  rotations: readonly KeyRotationNotice[];
  onAcknowledgeKey(): void;
  onAcknowledgeRotation(oldPeerId: string): void;
  /** False until the messages have been loaded from the core. */
  loaded: boolean;
  rows: MessageRows;
  editingId: string | null;
  replyTo: ReplyTarget | null;
  typing: boolean;
  actions: Omit<MessageActions, 'onJumpTo'>;
  onSend(text: string, replyTo: string | null): void;
  onCancelReply(): void;
  onEditLast(): void;
  onTyping(isTyping: boolean): void;
  onReadPoint(): void;
  onWindowChange?(start: number, end: number): void;
  onNearTop?(): Promise<boolean>;
  /** Folders and transfers shown below the messages. */
  transfers?: ReactNode;
  /** The search panel, first of the banners, while open. */
  searchPanel?: ReactNode;
  /** A message to centre and outline. */
  jumpRequest?: JumpRequest | null;
  onBackAtEnd?(): void;
  /** The incoming-call banner, the call panel and the call error, under the banners. */
  callArea?: ReactNode;
  /** The composer's file controls. */
  attachments?: { buttons: ReactNode; staged: ReactNode };
}

export function DirectConversationView(props: DirectConversationViewProps) {
  const { header } = props;
  return (
    <section aria-label={`Conversation with ${header.name}`} className="flex h-full flex-col">
      <ConversationHeader {...header} />
      {props.searchPanel}
      <KeyBars
        name={header.name}
        keyChanged={props.keyChanged}
        rotations={props.rotations}
        onVerify={header.onPeerInfo}
        onAcknowledgeKey={props.onAcknowledgeKey}
        onAcknowledgeRotation={props.onAcknowledgeRotation}
      />
      {props.callArea}
      <LoadedMessageList
        loaded={props.loaded}
        rows={props.rows}
        conversationKey={header.peerId}
        editingId={props.editingId}
        actions={props.actions}
        emptyText="No messages yet. Say something."
        onReadPoint={props.onReadPoint}
        onWindowChange={props.onWindowChange}
        onNearTop={props.onNearTop}
        jumpRequest={props.jumpRequest}
        onBackAtEnd={props.onBackAtEnd}
      />
      {props.transfers}
      <div aria-live="polite" className="h-5 px-4 text-xs italic text-muted-foreground">
        {props.typing && `${header.name} is typing...`}
      </div>
      <Composer
        name={header.name}
        conversationKey={header.peerId}
        replyTo={props.replyTo}
        onSend={props.onSend}
        onCancelReply={props.onCancelReply}
        onEditLast={props.onEditLast}
        onTyping={props.onTyping}
        attachButtons={props.attachments?.buttons}
        staged={props.attachments?.staged}
      />
    </section>
  );
}
