import type { DownloadFigure } from '../../settings/updateStore';

/** "v1.2.0 available". */
export function availableText(version: string): string {
  return `v${version} available`;
}

/** The whole percent downloaded, never 100 before the last byte; null while the size is unknown. */
export function downloadPercent({ downloaded, total }: DownloadFigure): number | null {
  if (total === null) return null;
  return Math.min(100, Math.floor((downloaded * 100) / total));
}

/**
 * The figure of a download: the whole percent when the size is known ("42 %"), otherwise the
 * megabytes so far ("3.4 MB").
 */
export function figureText(figure: DownloadFigure): string {
  const percent = downloadPercent(figure);
  if (percent === null) return `${(figure.downloaded / (1024 * 1024)).toFixed(1)} MB`;
  return `${percent} %`;
}

/** "Downloading update...", with the figure once one is known. */
export function downloadingText(figure: DownloadFigure | null): string {
  return figure ? `Downloading update... ${figureText(figure)}` : 'Downloading update...';
}
