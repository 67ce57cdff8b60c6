// Day separators and times of the message list, in the system's locale.

const DAY_MS = 86_400_000;

function startOfDay(time: number): number {
  const day = new Date(time);
  day.setHours(0, 0, 0, 0);
  return day.getTime();
}

/** Whole calendar days from `time`'s day to `now`'s day (0 for today). */
function daysBefore(time: number, now: number): number {
  return Math.round((startOfDay(now) - startOfDay(time)) / DAY_MS);
}

export function sameDay(a: number, b: number): boolean {
  return startOfDay(a) === startOfDay(b);
}

// Building a formatter costs far more than formatting with one (toLocale*String builds one
// per call), and every drawn row shows a time: one formatter per locale and form.
const formatters = new Map<string, Intl.DateTimeFormat>();

function formatter(locale: string | undefined, options: Intl.DateTimeFormatOptions) {
  const key = `${locale ?? ''}|${JSON.stringify(options)}`;
  let format = formatters.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, format);
  }
  return format;
}

/**
 * "Today", "Yesterday", the weekday within the last 7 days, month and day within this year,
 * otherwise month, day and year.
 */
export function dayLabel(time: number, now: number = Date.now(), locale?: string): string {
  const days = daysBefore(time, now);
  if (days === 0) return 'Today';
  if (days === 1) return 'Yesterday';
  const date = new Date(time);
  if (days > 1 && days < 7) return formatter(locale, { weekday: 'long' }).format(date);
  if (date.getFullYear() === new Date(now).getFullYear()) {
    return formatter(locale, { month: 'long', day: 'numeric' }).format(date);
  }
  return formatter(locale, { month: 'long', day: 'numeric', year: 'numeric' }).format(date);
}

/** Two-digit hour and minute. */
export function timeOfDay(time: number, locale?: string): string {
  return formatter(locale, { hour: '2-digit', minute: '2-digit' }).format(time);
}
