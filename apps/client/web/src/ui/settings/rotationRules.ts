// The checks of the identity rotation form, in their order.

import {
  characterCount,
  MIN_PASSWORD_LENGTH,
  ROTATION_COMMON_PASSWORDS,
} from '../identity/passwordRules';

export interface RotationFields {
  currentPassword: string;
  newUsername: string;
  newPassword: string;
  confirmPassword: string;
}

export const EMPTY_ROTATION_FIELDS: RotationFields = {
  currentPassword: '',
  newUsername: '',
  newPassword: '',
  confirmPassword: '',
};

/** The first failed check's text, or null. */
export function rotationFormError(fields: RotationFields): string | null {
  if (fields.currentPassword === '') return 'Current password is required';
  if (fields.newUsername.trim() === '') return 'New username is required';
  if (characterCount(fields.newPassword) < MIN_PASSWORD_LENGTH) {
    return 'New password must be at least 8 characters';
  }
  if (ROTATION_COMMON_PASSWORDS.includes(fields.newPassword.toLowerCase())) {
    return 'Password is too common. Choose a stronger password.';
  }
  if (fields.newPassword !== fields.confirmPassword) return 'Passwords do not match';
  return null;
}
