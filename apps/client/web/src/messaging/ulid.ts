// Message IDs that sort by creation time: 10 characters of milliseconds and 16 random ones,
// Crockford base 32, upper case. IDs made within one millisecond (or while the clock stands
// behind the last one) count up from the previous ID, so they still sort in creation order.

const ALPHABET = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';

let lastTime = -1;
let lastRandom: number[] = [];

function encodeTime(time: number): string {
  let text = '';
  let rest = time;
  for (let i = 0; i < 10; i += 1) {
    text = ALPHABET.charAt(rest % 32) + text;
    rest = Math.floor(rest / 32);
  }
  return text;
}

/** The random part plus one; wraps only after 32^16 IDs in one millisecond. */
function increment(digits: number[]): number[] {
  const next = [...digits];
  for (let i = next.length - 1; i >= 0; i -= 1) {
    const digit = (next[i] ?? 0) + 1;
    next[i] = digit % 32;
    if (digit < 32) break;
  }
  return next;
}

export function ulid(now: number = Date.now()): string {
  if (now <= lastTime) {
    lastRandom = increment(lastRandom);
  } else {
    lastTime = now;
    lastRandom = [...crypto.getRandomValues(new Uint8Array(16))].map((byte) => byte % 32);
  }
  return encodeTime(lastTime) + lastRandom.map((digit) => ALPHABET.charAt(digit)).join('');
}
