import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { CANCELLED_BY_PEER } from '../../files/fileTransferManager';
import type { TransferRecord } from '../../files/transferStore';
import { FileOfferCard, type FileOfferCardProps } from './FileOfferCard';
import { rateAndTimeLeft, readableSize } from './readableSize';

const transfer = (over: Partial<TransferRecord>): TransferRecord => ({
  fileId: 'f1',
  fileName: 'photo.png',
  fileSize: 10_000_000,
  peerId: 'b'.repeat(64),
  direction: 'receive',
  progress: 0.5,
  status: 'transferring',
  totalChunks: 153,
  receivedChunks: 76,
  ...over,
});

function renderCard(over: Partial<FileOfferCardProps> = {}) {
  const props: FileOfferCardProps = {
    own: false,
    fileName: 'photo.png',
    fileSize: 10_000_000,
    transfer: null,
    offerOpen: true,
    peerOnline: true,
    peerName: 'bob',
    onAccept: vi.fn(),
    onDecline: vi.fn(),
    onCancel: vi.fn(),
    onOpen: vi.fn(),
    onReveal: vi.fn(),
    loadPreview: vi.fn(() => new Promise<never>(() => {})),
    ...over,
  };
  render(<FileOfferCard {...props} />);
  return { props, user: userEvent.setup() };
}

describe('FileOfferCard', () => {
  it('offers accept and decline by keyboard, and accept only with a session', async () => {
    const { props, user } = renderCard();
    expect(screen.getByText(/offers a file:/).textContent).toBe('offers a file: photo.png 9.5 MB');
    await user.tab();
    expect(screen.getByRole('button', { name: 'accept' })).toBe(document.activeElement);
    await user.keyboard('{Enter}');
    expect(props.onAccept).toHaveBeenCalledOnce();
    await user.tab();
    await user.keyboard('{Enter}');
    expect(props.onDecline).toHaveBeenCalledOnce();
  });

  it('shows accept disabled and why while the peer is offline', () => {
    renderCard({ peerOnline: false });
    expect((screen.getByRole('button', { name: 'accept' }) as HTMLButtonElement).disabled).toBe(
      true,
    );
    expect(screen.getByText('peer offline')).toBeTruthy();
  });

  it.each<[string, Partial<TransferRecord>, string, string | null]>([
    ['under way', { rate: 4_200_000 }, '50%', '4.2 MB/s · 0:02 left'],
    ['paused', { status: 'interrupted', progress: 0.4 }, 'paused 40%', null],
    ['done', { status: 'complete', progress: 1 }, 'done', null],
    [
      'cancelled by the peer',
      { status: 'cancelled', reason: CANCELLED_BY_PEER },
      'cancelled',
      'cancelled by bob',
    ],
    [
      'failed',
      { status: 'error', reason: 'hash mismatch — file discarded' },
      'error',
      'hash mismatch — file discarded',
    ],
  ])('draws a transfer %s', (_name, over, label, line) => {
    renderCard({ transfer: transfer(over) });
    expect(screen.getByRole('progressbar').getAttribute('aria-label')).toBe(label);
    if (line !== null) expect(screen.getByText(line)).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'accept' })).toBeNull();
  });

  it('lets either side cancel a transfer under way', async () => {
    const { props, user } = renderCard({ own: true, transfer: transfer({ direction: 'send' }) });
    expect(screen.getByText(/sent a file:/)).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'cancel' }));
    expect(props.onCancel).toHaveBeenCalledOnce();
  });
});

describe('readable sizes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1_048_575, '1024.0 KB'],
    [1_048_576, '1.0 MB'],
    [209_715_200, '200.0 MB'],
    [1_073_741_824, '1.0 GB'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(readableSize(bytes)).toBe(text);
  });

  it('tells the rate and the time left', () => {
    expect(rateAndTimeLeft(4_200_000, 155_400_000)).toBe('4.2 MB/s · 0:37 left');
    expect(rateAndTimeLeft(1_000_000, 4_000_000_000)).toBe('1.0 MB/s · 1:06:40 left');
  });
});
