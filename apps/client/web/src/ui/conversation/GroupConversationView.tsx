import { TextButton } from '../common/IconButton';
import { Composer, type ReplyTarget } from './Composer';
import { GroupHeader, type GroupHeaderProps } from './GroupHeader';
import { MemberPanel, type MemberPanelProps } from './MemberPanel';
import { LoadedMessageList } from './LoadedMessageList';
import type { JumpRequest } from './MessageList';
import type { MessageActions } from './MessageRow';
import type { MessageRows } from './messageView';

export interface GroupConversationViewProps {
  groupId: string;
  header: Omit<GroupHeaderProps, 'membersShown' | 'onToggleMembers'>;
  membersShown: boolean;
  onToggleMembers(): void;
  members: MemberPanelProps;
  /** The user was removed: the view offers to delete the group in place of the composer. */
  removed: boolean;
  onDeleteGroup(): void;
  loaded: boolean;
  rows: MessageRows;
  editingId: string | null;
  replyTo: ReplyTarget | null;
  actions: Omit<MessageActions, 'onJumpTo' | 'onRetry'>;
  onSend(text: string, replyTo: string | null): void;
  onCancelReply(): void;
  onEditLast(): void;
  onReadPoint(): void;
  onWindowChange?(start: number, end: number): void;
  onNearTop?(): Promise<boolean>;
  /** A message to centre and outline. */
  jumpRequest?: JumpRequest | null;
  onBackAtEnd?(): void;
}

export function GroupConversationView(props: GroupConversationViewProps) {
  const { header } = props;
  return (
    <section aria-label={`Group ${header.name}`} className="flex h-full flex-col">
      <GroupHeader
        {...header}
        membersShown={props.membersShown}
        onToggleMembers={props.onToggleMembers}
      />
      {props.membersShown && <MemberPanel {...props.members} />}
      <LoadedMessageList
        loaded={props.loaded}
        rows={props.rows}
        conversationKey={props.groupId}
        editingId={props.editingId}
        actions={props.actions}
        emptyText="No messages yet. Say something to the group."
        onReadPoint={props.onReadPoint}
        onWindowChange={props.onWindowChange}
        onNearTop={props.onNearTop}
        jumpRequest={props.jumpRequest}
        onBackAtEnd={props.onBackAtEnd}
      />
      {props.removed ? (
        <div className="flex items-center gap-3 border-t border-border px-4 py-3 text-sm">
          <p className="flex-1 text-muted-foreground">You are no longer a member of this group.</p>
          <TextButton tone="danger" onClick={props.onDeleteGroup}>
            Delete group
          </TextButton>
        </div>
      ) : (
        <Composer
          name={header.name}
          conversationKey={props.groupId}
          replyTo={props.replyTo}
          sendText="send"
          onSend={props.onSend}
          onCancelReply={props.onCancelReply}
          onEditLast={props.onEditLast}
        />
      )}
    </section>
  );
}
