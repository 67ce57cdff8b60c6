import { act, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { ContactStore } from '../../contacts/contactStore';
import { useStore } from './useStore';

function ContactCount({ store }: { store: ContactStore }) {
  const contacts = useStore(store);
  return <p>{contacts.map((contact) => contact.peerId).join(',') || 'none'}</p>;
}

describe('useStore', () => {
  it('renders the snapshot and again after every change', () => {
    const store = new ContactStore();
    render(<ContactCount store={store} />);
    expect(screen.getByText('none')).toBeTruthy();
    const contact = {
      peerId: 'p1',
      displayName: '',
      addedAt: 1,
      status: 'accepted' as const,
      direction: 'outgoing' as const,
    };
    act(() => store.put(contact, 'peer'));
    expect(screen.getByText('p1')).toBeTruthy();
    act(() => store.put({ ...contact, peerId: 'p2' }, 'local'));
    expect(screen.getByText('p1,p2')).toBeTruthy();
    act(() => store.remove('p1', 'sync'));
    expect(screen.getByText('p2')).toBeTruthy();
  });
});
