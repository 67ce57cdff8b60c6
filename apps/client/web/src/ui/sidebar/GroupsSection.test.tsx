import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { GroupsSection, type GroupRow } from './GroupsSection';
import { groupFormProblem } from './NewGroupForm';

const BOB = 'b'.repeat(64);
const CAROL = 'c'.repeat(64);
const CANDIDATES = [
  { peerId: BOB, name: 'bob' },
  { peerId: CAROL, name: 'carol' },
];

function renderSection(groups: GroupRow[] = [], onCreate = vi.fn(() => Promise.resolve())) {
  const onSelect = vi.fn();
  render(
    <GroupsSection
      groups={groups}
      candidates={CANDIDATES}
      selectedId={null}
      onSelect={onSelect}
      onCreate={onCreate}
    />,
  );
  return { onSelect, onCreate, user: userEvent.setup() };
}

describe('groupFormProblem', () => {
  it.each([
    ['', 1, 'Give the group a name.'],
    ['   ', 1, 'Give the group a name.'],
    ['x'.repeat(101), 1, 'A group name has at most 100 characters.'],
    [` ${'x'.repeat(100)} `, 1, null],
    ['friends', 0, 'Pick at least one contact.'],
    ['friends', 2, null],
  ])('%j with %i picked → %s', (name, picked, problem) => {
    expect(groupFormProblem(name, picked)).toBe(problem);
  });
});

describe('GroupsSection', () => {
  it('shows unread groups in bold with a badge, others with their member count', async () => {
    const { onSelect, user } = renderSection([
      { id: 'G1', name: 'family', memberCount: 3, unread: 2 },
      { id: 'G2', name: 'work', memberCount: 5, unread: 0 },
    ]);
    const rows = within(screen.getByRole('region', { name: 'groups' })).getAllByRole('button', {
      name: /family|work/,
    });
    expect(within(rows[0]!).getByLabelText('2 unread')).toBeTruthy();
    expect(within(rows[0]!).getByText('family').className).toContain('font-bold');
    expect(within(rows[1]!).getByLabelText('5 members').textContent).toBe('5');
    await user.click(rows[1]!);
    expect(onSelect).toHaveBeenCalledWith('G2');
  });

  it('cuts a long group name at 100 characters and keeps the whole in the tooltip', () => {
    const long = 'n'.repeat(150);
    renderSection([{ id: 'G1', name: long, memberCount: 2, unread: 0 }]);
    const shown = screen.getByTitle(long);
    expect(shown.textContent).toBe(`${'n'.repeat(100)}...`);
  });

  it('creates a group from the form by keyboard with the trimmed name and the picked contacts', async () => {
    const { onCreate, user } = renderSection();
    await user.click(screen.getByRole('button', { name: '+ new group' }));
    const create = screen.getByRole('button', { name: 'create' }) as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    await user.keyboard('  friends  ');
    expect(screen.getByText('Pick at least one contact.')).toBeTruthy();
    await user.click(screen.getByRole('checkbox', { name: 'carol' }));
    expect(create.disabled).toBe(false);
    await user.click(screen.getByRole('checkbox', { name: 'bob' }));
    await user.click(screen.getByLabelText('Group name'));
    await user.keyboard('{Enter}');
    expect(onCreate).toHaveBeenCalledWith('friends', [BOB, CAROL]);
    expect(await screen.findByRole('button', { name: '+ new group' })).toBeTruthy();
  });

  it('keeps the form open with the error when creating fails, and closes on Escape', async () => {
    const { user } = renderSection(
      [],
      vi.fn(() => Promise.reject(new Error('A group can have at most 256 members'))),
    );
    await user.click(screen.getByRole('button', { name: '+ new group' }));
    await user.keyboard('team');
    await user.click(screen.getByRole('checkbox', { name: 'bob' }));
    await user.click(screen.getByRole('button', { name: 'create' }));
    expect((await screen.findByRole('alert')).textContent).toBe(
      'A group can have at most 256 members',
    );
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('form', { name: 'New group' })).toBeNull();
  });
});
