// Which tiles of the library grid are in the page.
//
// A large library is mostly far from the view, and every tile in the page
// costs the web process memory even where it is neither laid out nor painted
// (its elements, styles and script state: some 12 MiB for 200 games). So the
// grid holds the rows in and around the view, and empty space of the same
// height stands for the rows above and below them: the scroll bar, the
// scroll position and the keyboard's way through the grid stay as they were.
// Two rows beyond each edge are always there, so an arrow key or the d-pad
// always finds the next tile to move to, and the row of the focused tile
// stays too, with two rows on each side, wherever the view is scrolled: the
// focus is never lost, and the keys still move it from there.

/** The grid's geometry, measured from the tiles in the page. */
export interface GridShape {
  /** How many tiles stand side by side. */
  columns: number;
  /** The height of a row of tiles and the gap between rows, in CSS pixels. */
  rowHeight: number;
  rowGap: number;
}

/** Tiles `start` to `end` (exclusive) are in the page; `before` and `after` are the heights that stand for the others. */
export interface GridWindow {
  start: number;
  end: number;
  before: number;
  after: number;
}

/** Rows kept beyond each edge of the view. */
export const MARGIN_ROWS = 2;

/** Before the grid has been measured: the first tiles, enough for any window. */
export const FIRST_TILES = 24;

/**
 * The tiles for a view that spans `top` to `bottom`, in pixels from the top
 * of the grid (either may lie outside it). `keep`, when given, is the index of
 * a tile whose row stays in the page with its margin, and every row between
 * it and the view.
 */
export function gridWindow(count: number, shape: GridShape | null, top: number, bottom: number, keep: number | null = null): GridWindow {
  if (!shape || count === 0) return { start: 0, end: Math.min(count, FIRST_TILES), before: 0, after: 0 };
  const columns = Math.max(1, Math.floor(shape.columns));
  const rows = Math.ceil(count / columns);
  const stride = shape.rowHeight + shape.rowGap;
  if (!(stride > 0)) return { start: 0, end: count, before: 0, after: 0 };
  const clamp = (row: number) => Math.min(rows - 1, Math.max(0, row));
  let first = clamp(Math.floor(top / stride) - MARGIN_ROWS);
  let last = clamp(Math.floor(bottom / stride) + MARGIN_ROWS);
  if (keep !== null && keep >= 0 && keep < count) {
    const row = Math.floor(keep / columns);
    first = Math.min(first, clamp(row - MARGIN_ROWS));
    last = Math.max(last, clamp(row + MARGIN_ROWS));
  }
  return {
    start: first * columns,
    end: Math.min(count, (last + 1) * columns),
    before: first * stride,
    after: (rows - 1 - last) * stride,
  };
}
