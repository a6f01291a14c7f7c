import { describe, expect, it } from 'vitest';
import { FIRST_TILES, gridWindow, type GridShape } from './grid_window';

// Three columns of 200 px rows with 30 px between them: a row every 230 px.
const shape: GridShape = { columns: 3, rowHeight: 200, rowGap: 30 };
const rows = (count: number) => Math.ceil(count / 3);
const total = (count: number) => rows(count) * 200 + (rows(count) - 1) * 30;

describe('gridWindow', () => {
  it.each<[string, number, GridShape | null, number, number, number | null, [number, number, number, number]]>([
    ['unmeasured: the first tiles', 200, null, 0, 800, null, [0, FIRST_TILES, 0, 0]],
    ['unmeasured, a small library: all of it', 5, null, 0, 800, null, [0, 5, 0, 0]],
    ['an empty grid', 0, shape, 0, 800, null, [0, 0, 0, 0]],
    // Rows 0-3 are in view, two more below.
    ['at the top', 200, shape, 0, 800, null, [0, 18, 0, (67 - 1 - 5) * 230]],
    // Rows 10-13 are in view: rows 8 to 15 stay.
    ['in the middle', 200, shape, 2300, 3100, null, [24, 48, 8 * 230, (67 - 1 - 15) * 230]],
    // The last row holds two tiles.
    ['at the bottom', 200, shape, 14500, 15300, null, [183, 200, 61 * 230, 0]],
    ['the view above the grid', 200, shape, -900, -100, null, [0, 6, 0, (67 - 1 - 1) * 230]],
    ['the view below the grid', 200, shape, 20000, 20800, null, [198, 200, 66 * 230, 0]],
    ['a small library in view', 5, shape, 0, 800, null, [0, 5, 0, 0]],
    // The focused tile keeps its row, two rows on each side, and those between it and the view.
    ['a focused tile above the view', 200, shape, 4600, 5400, 31, [24, 78, 8 * 230, (67 - 1 - 25) * 230]],
    ['a focused tile at the top, the view far below', 200, shape, 2300, 3100, 4, [0, 48, 0, (67 - 1 - 15) * 230]],
    ['a focused tile below the view', 200, shape, 0, 800, 100, [0, 108, 0, (67 - 1 - 35) * 230]],
    ['a focused tile in the last row', 200, shape, 0, 800, 199, [0, 200, 0, 0]],
    ['a focused tile in the window', 200, shape, 0, 800, 7, [0, 18, 0, (67 - 1 - 5) * 230]],
    ['a focus that is no tile any more', 200, shape, 0, 800, 250, [0, 18, 0, (67 - 1 - 5) * 230]],
  ])('%s', (_, count, s, top, bottom, keep, [start, end, before, after]) => {
    expect(gridWindow(count, s, top, bottom, keep)).toEqual({ start, end, before, after });
  });

  it('keeps the grid its full height wherever the view is', () => {
    for (let top = -500; top < total(200) + 500; top += 137) {
      const w = gridWindow(200, shape, top, top + 800);
      const shown = rows(w.end - w.start);
      const height = w.before + shown * 200 + (shown - 1) * 30 + w.after;
      expect(height).toBe(total(200));
      expect(w.start % 3).toBe(0);
    }
  });

  it('takes a single column and a shape it cannot use', () => {
    expect(gridWindow(10, { columns: 1, rowHeight: 100, rowGap: 0 }, 250, 350)).toEqual({
      start: 0,
      end: 6,
      before: 0,
      after: 400,
    });
    expect(gridWindow(10, { columns: 0, rowHeight: 100, rowGap: 0 }, 0, 100).end).toBe(4);
    expect(gridWindow(10, { columns: 2, rowHeight: 0, rowGap: 0 }, 0, 100)).toEqual({ start: 0, end: 10, before: 0, after: 0 });
  });
});
