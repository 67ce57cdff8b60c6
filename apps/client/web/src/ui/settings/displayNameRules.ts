/** Longest display name, counted after trimming; the field takes no more either. */
export const MAX_DISPLAY_NAME_LENGTH = 50;

/** The refusal for a name as typed, or null when the trimmed name may be saved. */
export function displayNameError(name: string): string | null {
  const trimmed = name.trim();
  if (trimmed === '') return 'Name cannot be empty';
  if (trimmed.length > MAX_DISPLAY_NAME_LENGTH) return 'Name must be 50 characters or fewer';
  return null;
}
