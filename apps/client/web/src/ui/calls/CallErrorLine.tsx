/** The call controller's error, above the messages until the controller clears it. */
export function CallErrorLine({ error }: { error: string }) {
  return (
    <div
      role="alert"
      className="border-b border-danger/40 bg-danger/10 px-4 py-1.5 text-xs text-danger"
    >
      {error}
    </div>
  );
}
