// Escape inside a small form or a confirmation closes just that, and goes
// no further: without this the window's key bindings would take it as
// "back" and leave the view as well.

export function escapeCloses(close: () => void): (e: KeyboardEvent) => void {
  return (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    close();
  };
}
