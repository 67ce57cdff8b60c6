/** The count of unread messages beside a contact or group. */
export function UnreadBadge({ count }: { count: number }) {
  return (
    <span
      aria-label={`${count} unread`}
      className="min-w-5 rounded-full bg-primary px-1.5 text-center text-[11px] font-semibold text-primary-foreground"
    >
      {count}
    </span>
  );
}
