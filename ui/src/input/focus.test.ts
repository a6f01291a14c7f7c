import { describe, expect, it } from 'vitest';
import { pickNeighbour, type Box, type Direction } from './focus';

const box = (left: number, top: number, width: number, height: number): Box => ({
  left,
  top,
  right: left + width,
  bottom: top + height,
});

describe('pickNeighbour', () => {
  const from = box(100, 100, 100, 40); // centre 150,120

  it('prefers a control in line over a nearer one off-axis', () => {
    // In line, 100 px to the right: score 100. Off-axis, 40 px right and
    // 30 px lower: 40 + 2.2 * 30 = 106.
    const inLine = box(200, 100, 100, 40);
    const offAxis = box(140 + 50, 130, 20, 40);
    expect(pickNeighbour(from, [offAxis, inLine], 'right')).toBe(1);
  });

  it('counts a neighbour overlapping by up to 4 px as beyond the edge', () => {
    expect(pickNeighbour(from, [box(196, 100, 80, 40)], 'right')).toBe(0);
    expect(pickNeighbour(from, [box(195, 100, 80, 40)], 'right')).toBe(-1);
    expect(pickNeighbour(from, [box(20, 100, 84, 40)], 'left')).toBe(0);
    expect(pickNeighbour(from, [box(20, 100, 85, 40)], 'left')).toBe(-1);
    expect(pickNeighbour(from, [box(100, 136, 100, 40)], 'down')).toBe(0);
    expect(pickNeighbour(from, [box(100, 135, 100, 40)], 'down')).toBe(-1);
    expect(pickNeighbour(from, [box(100, 64, 100, 40)], 'up')).toBe(0);
    expect(pickNeighbour(from, [box(100, 65, 100, 40)], 'up')).toBe(-1);
  });

  it('moves in each direction to the nearest control that way', () => {
    const grid = [
      box(100, 20, 100, 40), // above
      box(100, 200, 100, 40), // below
      box(0, 100, 60, 40), // left
      box(260, 100, 60, 40), // right
    ];
    const expected: Record<Direction, number> = { up: 0, down: 1, left: 2, right: 3 };
    for (const dir of Object.keys(expected) as Direction[]) {
      expect(pickNeighbour(from, grid, dir)).toBe(expected[dir]);
    }
  });

  it('gives equal scores to the earlier control', () => {
    const a = box(300, 60, 40, 40); // dx 170, dy -40
    const b = box(300, 140, 40, 40); // dx 170, dy +40
    expect(pickNeighbour(from, [a, b], 'right')).toBe(0);
    expect(pickNeighbour(from, [b, a], 'right')).toBe(0);
  });

  it('finds nothing when no control lies that way', () => {
    expect(pickNeighbour(from, [box(0, 100, 60, 40)], 'right')).toBe(-1);
    expect(pickNeighbour(from, [], 'down')).toBe(-1);
  });
});
