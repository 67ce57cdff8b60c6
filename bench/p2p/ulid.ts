// ULIDs for rows written into the past, in the form the application gives its messages:
// 10 characters of milliseconds and 16 of randomness (here a counter), Crockford base 32.
const ALPHABET = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';

function base32(value: bigint, length: number): string {
  let text = '';
  for (let i = 0; i < length; i += 1) {
    text = ALPHABET[Number(value % 32n)] + text;
    value /= 32n;
  }
  return text;
}

export function ulidAt(timestamp: number, sequence: number): string {
  return base32(BigInt(timestamp), 10) + base32(BigInt(sequence), 16);
}
