import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import type { DirOffer, TransferRecord } from '../../files/transferStore';
import { BOB, fakeAppSession } from '../../test/fakeAppSession';
import { AppSessionContext } from '../session/AppSessionContext';
import { PeerTransfers } from './PeerTransfers';

const FOLDER: DirOffer = {
  dirId: 'd1',
  dirName: 'docs',
  peerId: BOB,
  direction: 'receive',
  files: [
    { name: 'a.txt', size: 10 },
    { name: 'sub/b.txt', size: 20 },
    { name: 'sub/c.txt', size: 30 },
  ],
  wanted: ['sub/c.txt'],
};

const SAVED_B: TransferRecord = {
  fileId: 'f-b',
  fileName: 'b.txt',
  fileSize: 20,
  peerId: BOB,
  direction: 'receive',
  progress: 1,
  status: 'complete',
  savedPath: '/home/me/Desktop/docs/sub/b.txt',
  totalChunks: 1,
  receivedChunks: 1,
  dirId: 'd1',
  relPath: 'sub/b.txt',
};

describe('PeerTransfers folder rows', () => {
  it('offers "download" only for files not asked for, and "open" once saved', async () => {
    const fixture = fakeAppSession();
    fixture.files.setDirOffers([FOLDER]);
    fixture.files.put(SAVED_B);
    render(
      <AppSessionContext.Provider value={fixture.session}>
        <PeerTransfers peerId={BOB} peerName="bob" />
      </AppSessionContext.Provider>,
    );
    const user = userEvent.setup();
    const downloads = screen.getAllByRole('button', { name: /^download (?!all$)/ });
    expect(downloads.map((b) => b.getAttribute('aria-label'))).toEqual(['download a.txt']);
    await user.click(downloads[0]!);
    expect(fixture.actions.downloadFolderFile).toHaveBeenCalledWith(BOB, 'd1', 'a.txt');
    await user.click(screen.getByRole('button', { name: 'open sub/b.txt' }));
    expect(fixture.actions.openFile).toHaveBeenCalledWith(SAVED_B.savedPath);
  });
});
