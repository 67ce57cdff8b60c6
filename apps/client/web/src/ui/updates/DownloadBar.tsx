import type { DownloadFigure } from '../../settings/updateStore';
import { downloadPercent } from './updateTexts';

/** A thin bar of the download's share, once its size is known; the text beside it says it. */
export function DownloadBar({ figure }: { figure: DownloadFigure | null }) {
  const percent = figure ? downloadPercent(figure) : null;
  if (percent === null) return null;
  return (
    <div aria-hidden="true" className="h-1 w-full overflow-hidden rounded-full bg-border">
      <div className="h-full rounded-full bg-primary" style={{ width: `${percent}%` }} />
    </div>
  );
}
