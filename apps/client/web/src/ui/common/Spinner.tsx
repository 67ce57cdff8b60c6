import { LoaderCircle } from 'lucide-react';

export function Spinner({ label }: { label: string }) {
  return (
    <div role="status" className="flex items-center justify-center p-6 text-muted-foreground">
      <LoaderCircle aria-hidden="true" className="h-5 w-5 animate-spin" />
      <span className="sr-only">{label}</span>
    </div>
  );
}
