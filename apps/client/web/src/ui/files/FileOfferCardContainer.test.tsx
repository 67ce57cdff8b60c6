import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TransferRecord } from '../../files/transferStore';
import { CommandError } from '../../lib/bridge';
import { BOB, fakeAppSession } from '../../test/fakeAppSession';
import { AppSessionContext } from '../session/AppSessionContext';
import type { PreviewImage } from '../session/appSession';
import { FileOfferCardContainer } from './FileOfferCardContainer';

const SAVED = '/home/me/Desktop/photo.PNG';
const PNG_BYTES = new Uint8Array([0x89, 0x50, 0x4e, 0x47]);

function received(fileName: string, over: Partial<TransferRecord> = {}): TransferRecord {
  return {
    fileId: 'f1',
    fileName,
    fileSize: 2048,
    peerId: BOB,
    direction: 'receive',
    progress: 1,
    status: 'complete',
    savedPath: SAVED,
    totalChunks: 1,
    receivedChunks: 1,
    ...over,
  };
}

/** A card for `record`, its preview answered by `preview` (pending until it settles). */
function renderCard(record: TransferRecord, preview: Promise<PreviewImage>) {
  const fixture = fakeAppSession();
  fixture.actions.previewFile.mockImplementation(() => preview);
  fixture.files.put(record);
  const view = render(
    <AppSessionContext.Provider value={fixture.session}>
      <FileOfferCardContainer
        file={{ fileId: 'f1', fileName: record.fileName, fileSize: record.fileSize }}
        own={false}
        peerId={BOB}
        peerName="bob"
      />
    </AppSessionContext.Provider>,
  );
  return { ...fixture, view, user: userEvent.setup() };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('FileOfferCardContainer previews', () => {
  const created: Blob[] = [];
  const createObjectURL = vi.fn((blob: Blob) => {
    created.push(blob);
    return `blob:preview-${created.length}`;
  });
  const revokeObjectURL = vi.fn();

  beforeEach(() => {
    created.length = 0;
    createObjectURL.mockClear();
    revokeObjectURL.mockClear();
    Object.assign(URL, { createObjectURL, revokeObjectURL });
  });
  afterEach(() => {
    Reflect.deleteProperty(URL, 'createObjectURL');
    Reflect.deleteProperty(URL, 'revokeObjectURL');
  });

  it('loads the host’s preview of a saved image, shows it by blob URL and frees it on unmount', async () => {
    const preview = deferred<PreviewImage>();
    const { actions, view } = renderCard(received('photo.PNG'), preview.promise);
    expect(actions.previewFile).toHaveBeenCalledWith(SAVED);
    expect(screen.getByText('loading preview…')).toBeTruthy();
    expect(screen.queryByRole('img')).toBeNull();

    await act(async () =>
      preview.resolve({ mime: 'image/png', width: 4, height: 1, bytes: PNG_BYTES }),
    );
    const image = screen.getByAltText('Transferred file preview') as HTMLImageElement;
    expect(image.getAttribute('src')).toBe('blob:preview-1');
    expect(created[0]!.type).toBe('image/png');
    expect(new Uint8Array(await created[0]!.arrayBuffer())).toEqual(PNG_BYTES);
    expect(screen.queryByText('loading preview…')).toBeNull();

    view.unmount();
    expect(revokeObjectURL).toHaveBeenCalledWith('blob:preview-1');
  });

  it('says why the host refused the preview, in place of the image', async () => {
    const refusal = 'no preview for photo.PNG: image is over 40 megapixels (50000 × 50000)';
    const preview = deferred<PreviewImage>();
    renderCard(received('photo.PNG'), preview.promise);
    await act(async () => preview.reject(new CommandError(refusal)));
    const text = screen.getByText(refusal);
    expect(text.className).toContain('text-muted-foreground');
    expect(screen.queryByRole('img')).toBeNull();
    expect(createObjectURL).not.toHaveBeenCalled();
  });

  it('opens the file from the preview by keyboard, and offers open and show in folder', async () => {
    const { actions, user } = renderCard(
      received('photo.PNG'),
      Promise.resolve({ mime: 'image/jpeg', width: 1, height: 1, bytes: PNG_BYTES }),
    );
    await screen.findByAltText('Transferred file preview');
    await user.tab();
    expect(document.activeElement).toBe(
      screen.getByRole('button', { name: 'Transferred file preview' }),
    );
    await user.keyboard('{Enter}');
    expect(actions.openFile).toHaveBeenCalledWith(SAVED);
    await user.keyboard(' ');
    expect(actions.openFile).toHaveBeenCalledTimes(2);

    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'open' }));
    await user.tab();
    await user.keyboard('{Enter}');
    expect(actions.revealFile).toHaveBeenCalledWith(SAVED);
  });

  it.each<[string, TransferRecord, boolean]>([
    ['a file that is no image', received('notes.txt'), true],
    [
      'an image still arriving',
      received('photo.png', { status: 'transferring', progress: 0.5 }),
      false,
    ],
    [
      'an image that failed',
      received('photo.png', { status: 'error', savedPath: undefined }),
      false,
    ],
  ])('asks for no preview of %s', (_name, record, buttons) => {
    const { actions } = renderCard(record, new Promise<never>(() => {}));
    expect(actions.previewFile).not.toHaveBeenCalled();
    expect(screen.queryByText('loading preview…')).toBeNull();
    expect(screen.queryByRole('button', { name: 'show in folder' }) !== null).toBe(buttons);
  });
});
