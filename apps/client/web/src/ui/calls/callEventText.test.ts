import { describe, expect, it } from 'vitest';
import { callEventText } from './callEventText';

const body = (fields: Record<string, unknown>) => JSON.stringify(fields);

describe('callEventText', () => {
  it.each([
    [
      'completed without duration',
      { callType: 'video', event: 'completed', durationMs: null },
      'Video call',
    ],
    [
      'completed with zero duration',
      { callType: 'audio', event: 'completed', durationMs: 0 },
      'Voice call',
    ],
    [
      'completed after 75 s',
      { callType: 'video', event: 'completed', durationMs: 75_000 },
      'Video call — 1m 15s',
    ],
    [
      'completed over an hour',
      { callType: 'audio', event: 'completed', durationMs: 3_723_000 },
      'Voice call — 1h 2m 3s',
    ],
    [
      'completed under a minute, partial second dropped',
      { callType: 'audio', event: 'completed', durationMs: 59_999 },
      'Voice call — 59s',
    ],
    [
      'exactly one hour',
      { callType: 'audio', event: 'completed', durationMs: 3_600_000 },
      'Voice call — 1h 0m 0s',
    ],
    ['declined', { callType: 'audio', event: 'declined', durationMs: null }, 'Voice call declined'],
    [
      'cancelled',
      { callType: 'audio', event: 'cancelled', durationMs: null },
      'Voice call cancelled',
    ],
    [
      'dropped with duration',
      { callType: 'video', event: 'dropped', durationMs: 3_000 },
      'Video call lost — 3s',
    ],
    [
      'dropped without duration',
      { callType: 'video', event: 'dropped', durationMs: null },
      'Video call lost',
    ],
    ['unknown event', { callType: 'video', event: 'exploded', durationMs: 5_000 }, 'Call'],
    ['missing event', { callType: 'audio' }, 'Call'],
    [
      'unknown media type counts as voice',
      { callType: 'hologram', event: 'declined' },
      'Voice call declined',
    ],
    [
      'non-numeric duration',
      { callType: 'audio', event: 'completed', durationMs: '75000' },
      'Voice call',
    ],
  ])('%s', (_name, fields, text) => {
    expect(callEventText(body(fields))).toEqual({ text, missed: false });
  });

  it('marks a missed call for the destructive colour', () => {
    expect(callEventText(body({ callType: 'audio', event: 'missed', durationMs: null }))).toEqual({
      text: 'Missed voice call',
      missed: true,
    });
    expect(callEventText(body({ callType: 'video', event: 'missed' }))?.text).toBe(
      'Missed video call',
    );
  });

  it.each([['not json {'], ['"completed"'], ['42'], ['null'], ['[]'], ['']])(
    'draws nothing for the body %j',
    (text) => {
      expect(callEventText(text)).toBeNull();
    },
  );
});
