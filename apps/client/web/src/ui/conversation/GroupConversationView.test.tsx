import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { GroupConversationView, type GroupConversationViewProps } from './GroupConversationView';
import { rowsOf } from './messageView';
import { message } from './testMessages';

const ME = 'a'.repeat(64);
const BOB = 'b'.repeat(64);
const CAROL = 'c'.repeat(64);
const DAVE = 'd'.repeat(64);

function renderView(over: Partial<GroupConversationViewProps> = {}) {
  const members = {
    members: [
      { peerId: ME, name: 'alice', isSelf: true, isCreator: true },
      { peerId: BOB, name: 'bob', isSelf: false, isCreator: false },
      { peerId: CAROL, name: 'carol', isSelf: false, isCreator: false },
    ],
    creatorName: 'alice',
    createdAt: new Date(2026, 11, 1).getTime(),
    canManage: true,
    addable: [{ peerId: DAVE, name: 'dave' }],
    onAdd: vi.fn(),
    onRemove: vi.fn(),
    onLeave: vi.fn(),
  };
  const props: GroupConversationViewProps = {
    groupId: '01GROUP',
    header: {
      name: 'friends',
      memberCount: 3,
      encrypted: true,
      sidebarOpen: true,
      onOpenSidebar: vi.fn(),
    },
    membersShown: true,
    onToggleMembers: vi.fn(),
    members,
    removed: false,
    onDeleteGroup: vi.fn(),
    loaded: true,
    rows: rowsOf([]),
    editingId: null,
    replyTo: null,
    actions: {
      onReact: vi.fn(),
      onReply: vi.fn(),
      onEditStart: vi.fn(),
      onEditSave: vi.fn(),
      onEditCancel: vi.fn(),
      onDelete: vi.fn(),
    },
    onSend: vi.fn(),
    onCancelReply: vi.fn(),
    onEditLast: vi.fn(),
    onReadPoint: vi.fn(),
    ...over,
  };
  render(<GroupConversationView {...props} />);
  return { props, members, user: userEvent.setup() };
}

describe('GroupConversationView', () => {
  it('shows the header, the empty text and a composer addressed to the group', async () => {
    const { props, user } = renderView();
    expect(screen.getByText('friends')).toBeTruthy();
    expect(screen.getByText('encrypted').getAttribute('title')).toBe(
      'End-to-end encrypted\nShared group key · ChaCha20-Poly1305 AEAD\nOnly group members can read these messages. Key is rotated when members are removed.',
    );
    expect(screen.getByText('No messages yet. Say something to the group.')).toBeTruthy();
    const composer = screen.getByPlaceholderText('Message friends...');
    await user.type(composer, 'hello all{Enter}');
    expect(props.onSend).toHaveBeenCalledWith('hello all', null);
    await user.click(screen.getByRole('button', { name: '3 members' }));
    expect(props.onToggleMembers).toHaveBeenCalled();
  });

  it('lets the creator remove a member after "remove?" "yes", and add a contact', async () => {
    const { members, user } = renderView();
    const panel = screen.getByRole('region', { name: 'Members' });
    expect(within(panel).getByText('creator')).toBeTruthy();
    expect(within(panel).getByText(/^Created by alice · /)).toBeTruthy();
    // No remove button for the user's own row.
    expect(within(panel).queryByRole('button', { name: 'Remove alice' })).toBeNull();
    await user.click(within(panel).getByRole('button', { name: 'Remove carol' }));
    await user.click(within(panel).getByRole('button', { name: 'no' }));
    expect(members.onRemove).not.toHaveBeenCalled();
    await user.click(within(panel).getByRole('button', { name: 'Remove carol' }));
    await user.click(within(panel).getByRole('button', { name: 'yes' }));
    expect(members.onRemove).toHaveBeenCalledWith(CAROL);
    await user.click(within(panel).getByRole('button', { name: '+ add member' }));
    await user.selectOptions(within(panel).getByRole('combobox', { name: 'Add member' }), 'dave');
    expect(members.onAdd).toHaveBeenCalledWith(DAVE);
  });

  it('shows members no remove or add buttons, and confirms leaving', async () => {
    const base = renderView({
      members: {
        members: [{ peerId: BOB, name: 'bob', isSelf: false, isCreator: true }],
        creatorName: 'bob',
        createdAt: null,
        canManage: false,
        addable: [{ peerId: DAVE, name: 'dave' }],
        onAdd: vi.fn(),
        onRemove: vi.fn(),
        onLeave: vi.fn(),
      },
    });
    const panel = screen.getByRole('region', { name: 'Members' });
    expect(within(panel).queryByRole('button', { name: /^Remove / })).toBeNull();
    expect(within(panel).queryByRole('button', { name: '+ add member' })).toBeNull();
    await base.user.click(within(panel).getByRole('button', { name: 'Leave group' }));
    expect(within(panel).getByText('Leave this group?')).toBeTruthy();
    await base.user.click(within(panel).getByRole('button', { name: 'yes' }));
    expect(base.props.members.onLeave).toHaveBeenCalled();
  });

  it('offers to delete the group in place of the composer once the user was removed', async () => {
    const { props, user } = renderView({ removed: true });
    expect(screen.getByText('You are no longer a member of this group.')).toBeTruthy();
    expect(screen.queryByPlaceholderText('Message friends...')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Delete group' }));
    expect(props.onDeleteGroup).toHaveBeenCalled();
  });

  it("names other senders in their avatar's colour and the user in the primary colour", () => {
    renderView({
      membersShown: false,
      rows: rowsOf([
        { ...message('m1'), senderLabel: 'bob', senderColor: 'hsl(10, 60%, 60%)' },
        { ...message('m2'), senderLabel: 'alice', own: true, senderColor: null },
      ]),
    });
    expect(screen.getByTitle('bob').style.color).toBe('rgb(214, 112, 92)');
    expect(screen.getByTitle('alice').className).toContain('text-primary');
  });
});
