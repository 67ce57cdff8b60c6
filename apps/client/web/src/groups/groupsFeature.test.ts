import { afterEach, describe, expect, it, vi } from 'vitest';
import type { FeatureContext } from '../network/networkFeature';
import { deferred } from '../test/fakeCore';
import { groupKeysFeature } from './groupsFeature';

const PEER = 'a'.repeat(64);
const CONTEXT = {} as FeatureContext;

describe('groupKeysFeature', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('goes on without waiting for the group keys, and logs their failure', async () => {
    vi.useFakeTimers();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const keys = deferred<void>();
    const redistribute = vi.fn(() => keys.promise);
    const feature = groupKeysFeature({ redistribute });
    expect(feature.onChannelOpen?.(PEER, CONTEXT)).toBeUndefined();
    expect(redistribute).toHaveBeenCalledWith(PEER, CONTEXT);
    keys.reject(new Error('no key'));
    await vi.advanceTimersByTimeAsync(0);
    expect(error).toHaveBeenCalledWith(
      '[crypto]',
      'failed to redistribute group keys:',
      expect.any(Error),
    );
  });

  it('logs a re-send that throws at once the same way', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const feature = groupKeysFeature({
      redistribute: () => {
        throw new Error('broken');
      },
    });
    feature.onChannelOpen?.(PEER, CONTEXT);
    await Promise.resolve();
    await Promise.resolve();
    expect(error).toHaveBeenCalledWith(
      '[crypto]',
      'failed to redistribute group keys:',
      expect.any(Error),
    );
  });
});
