// Refusals of the group operations the views call; the message is the text to show.

export class GroupInputError extends Error {
  override readonly name = 'GroupInputError';
}

export const TOO_MANY_MEMBERS = 'A group can have at most 256 members';
export const NO_IDENTITY = 'no identity';
