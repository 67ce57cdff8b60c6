import { PanelLeftOpen } from 'lucide-react';
import { IconButton } from '../common/IconButton';

export function OpenSidebarButton({ onOpen }: { onOpen(): void }) {
  return (
    <IconButton label="Open sidebar" onClick={onOpen}>
      <PanelLeftOpen aria-hidden="true" className="h-4 w-4" />
    </IconButton>
  );
}
