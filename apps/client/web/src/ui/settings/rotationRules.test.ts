import { describe, expect, it } from 'vitest';
import { rotationFormError, type RotationFields } from './rotationRules';

const GOOD: RotationFields = {
  currentPassword: 'old-secret',
  newUsername: 'bob2',
  newPassword: 'Fresh-Pass-42',
  confirmPassword: 'Fresh-Pass-42',
};

describe('rotationFormError', () => {
  it.each([
    [{ currentPassword: '' }, 'Current password is required'],
    [{ newUsername: '   ' }, 'New username is required'],
    [
      { newPassword: 'short', confirmPassword: 'short' },
      'New password must be at least 8 characters',
    ],
    // In the rotation list, in any letter case.
    [
      { newPassword: 'QWERTY123', confirmPassword: 'QWERTY123' },
      'Password is too common. Choose a stronger password.',
    ],
    // Only the set-up form refuses the last four entries.
    [{ newPassword: 'password1', confirmPassword: 'password1' }, null],
    [{ confirmPassword: 'other' }, 'Passwords do not match'],
    [{}, null],
    // Checked in order: the first failure wins.
    [{ currentPassword: '', newUsername: '' }, 'Current password is required'],
  ])('%j → %s', (change, expected) => {
    expect(rotationFormError({ ...GOOD, ...change })).toBe(expected);
  });
});
