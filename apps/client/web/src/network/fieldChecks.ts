// The field checks the peer-message families share. "Characters" are UTF-16 code units, the
// length JavaScript gives a string.

/** The default bound of `isStringList`, that of message ID lists. */
export const MAX_ID_LIST = 1000;

const HEX_KEY = /^[0-9a-fA-F]{64}$/;

export function isHexKey(value: unknown): value is string {
  return typeof value === 'string' && HEX_KEY.test(value);
}

export function isNonEmptyString(value: unknown): value is string {
  return typeof value === 'string' && value.length > 0;
}

export function isString(value: unknown): value is string {
  return typeof value === 'string';
}

export function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

export function isInteger(value: unknown): value is number {
  return isFiniteNumber(value) && Number.isInteger(value);
}

export function isStringList(value: unknown, limit: number = MAX_ID_LIST): value is string[] {
  return Array.isArray(value) && value.length <= limit && value.every(isString);
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
