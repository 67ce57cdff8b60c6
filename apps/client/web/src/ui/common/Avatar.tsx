import { memo } from 'react';
import { AVATAR_BACKGROUND, AVATAR_GRID, avatarLabel, avatarPattern } from './avatarPattern';

export type PresenceDot = 'online' | 'away' | 'offline';

const DOT_CLASS: Record<PresenceDot, string> = {
  online: 'bg-success',
  away: 'bg-warning',
  offline: 'bg-neutral',
};

/** The lit cells as one path: one element per avatar rather than one per cell. */
function cellPath(cells: readonly (readonly boolean[])[], cell: number): string {
  let path = '';
  cells.forEach((row, r) =>
    row.forEach((on, c) => {
      if (on) path += `M${c * cell} ${r * cell}h${cell}v${cell}h${-cell}z`;
    }),
  );
  return path;
}

// Lists draw many avatars and redraw them often: one is rebuilt only when its props change.
export const Avatar = memo(function Avatar({
  peerId,
  size = 32,
  dot,
}: {
  peerId: string;
  size?: number;
  /** A presence dot in the lower right corner. */
  dot?: PresenceDot;
}) {
  const { color, cells } = avatarPattern(peerId);
  const cell = size / AVATAR_GRID;
  return (
    <span className="relative inline-flex shrink-0" style={{ width: size, height: size }}>
      <svg
        role="img"
        aria-label={avatarLabel(peerId)}
        width={size}
        height={size}
        viewBox={`0 0 ${size} ${size}`}
      >
        <rect width={size} height={size} rx={size * 0.2} fill={AVATAR_BACKGROUND} />
        <path d={cellPath(cells, cell)} fill={color} />
      </svg>
      {dot && (
        <span
          aria-hidden="true"
          data-presence={dot}
          className={`absolute -bottom-0.5 -right-0.5 h-2.5 w-2.5 rounded-full border-2 border-card ${DOT_CLASS[dot]}`}
        />
      )}
    </span>
  );
});
