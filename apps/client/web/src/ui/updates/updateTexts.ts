import type { DownloadFigure } from '../../settings/updateStore';

/** "v1.2.0 available". */
export function availableText(version: string): string {
  return `v${version} available`;
}

/**
 * The figure of a download: the whole percent when the size is known ("42 %"), otherwise the
 * megabytes so far ("3.4 MB"). Never 100 % before the last byte.
 */
export function figureText({ downloaded, total }: DownloadFigure): string {
  if (total === null) return `${(downloaded / (1024 * 1024)).toFixed(1)} MB`;
  const percent = Math.min(100, Math.floor((downloaded * 100) / total));
  return `${percent} %`;
}

/** "Downloading update...", with the figure once one is known. */
export function downloadingText(figure: DownloadFigure | null): string {
  return figure ? `Downloading update... ${figureText(figure)}` : 'Downloading update...';
}
