import { useEffect, useRef, type ReactNode } from 'react';

/**
 * A dialog over the screen. Escape or a click on the backdrop closes it; focus moves into it
 * on opening and back to where it was on closing.
 */
export function Modal({
  title,
  onClose,
  children,
  role = 'dialog',
}: {
  title: string;
  onClose(): void;
  children: ReactNode;
  role?: 'dialog' | 'alertdialog';
}) {
  const panel = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const node = panel.current;
    if (node && !node.contains(document.activeElement)) {
      const first = node.querySelector<HTMLElement>(
        'input, textarea, button:not([disabled]), [tabindex="0"]',
      );
      (first ?? node).focus();
    }
    return () => before?.focus?.();
  }, []);

  // Escape closes also when the focus has left the dialog (its focused button went away).
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      event.preventDefault();
      onClose();
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [onClose]);

  return (
    <div
      className="fixed inset-0 z-40 flex items-center justify-center bg-black/50 p-4"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={panel}
        role={role}
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
        className="w-full max-w-md rounded-lg border border-border bg-card p-5 font-mono text-foreground shadow-xl outline-none"
      >
        {children}
      </div>
    </div>
  );
}
