// Sizes and rates as the file cards show them.

const UNITS = ['KB', 'MB', 'GB'] as const;

/** Bytes below 1,024 as "{n} B"; above, KB, MB or GB with one decimal, each unit 1,024 of the last. */
export function readableSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(1)} ${UNITS[unit]}`;
}

/** "4.2 MB/s · 0:37 left": the rate, and the time the rest takes at it. */
export function rateAndTimeLeft(bytesPerSecond: number, bytesLeft: number): string {
  const rate = `${(bytesPerSecond / 1_000_000).toFixed(1)} MB/s`;
  if (bytesPerSecond <= 0) return rate;
  const seconds = Math.ceil(bytesLeft / bytesPerSecond);
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  const secs = String(seconds % 60).padStart(2, '0');
  const left =
    hours > 0 ? `${hours}:${String(minutes).padStart(2, '0')}:${secs}` : `${minutes}:${secs}`;
  return `${rate} · ${left} left`;
}
