import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PadReader, scrollStep, startPadLoop, type PadActions, type PadLike } from './gamepad';

/** A pad with the given buttons held and the given axes. */
function pad(held: number[] = [], axes: number[] = [0, 0, 0, 0]): PadLike {
  const buttons = Array.from({ length: 17 }, (_, i) => ({ pressed: held.includes(i) }));
  return { connected: true, buttons, axes };
}

function recorder() {
  const log: string[] = [];
  const times: number[] = [];
  let clock = 0;
  const actions: PadActions = {
    move: (dir) => {
      log.push(`move:${dir}`);
      times.push(clock);
    },
    activate: () => log.push('activate'),
    back: () => log.push('back'),
    section: (step) => log.push(`section:${step}`),
    scroll: (dy) => log.push(`scroll:${dy}`),
    gamepad: (on) => log.push(`gamepad:${on}`),
  };
  return { log, times, actions, at: (t: number) => (clock = t) };
}

describe('gamepad repeat timing (animation frames on fake timers)', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'performance', 'Date'] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('moves at once, after 380 ms, then every 120 ms while the d-pad is held', () => {
    const times: number[] = [];
    const frames: number[] = [];
    const reader = new PadReader({ ...recorder().actions, move: () => times.push(frames[frames.length - 1]) });
    // The loop's clock is the time stamp each animation frame is given.
    const stop = startPadLoop(reader, () => {
      frames.push(performance.now());
      return [pad([15])];
    });
    vi.advanceTimersByTime(1000);
    stop();
    const after = frames.length;
    vi.advanceTimersByTime(100);

    // Frames come every 16 ms; each repeat happens in the first frame at
    // or after it is due: 16, then 16 + 380 -> 400, then +120 each time.
    expect(frames[0]).toBe(16);
    expect(times).toEqual([16, 400, 528, 656, 784, 912]);
    expect(frames.length).toBe(after);
  });
});

describe('PadReader', () => {
  it('repeats a held direction at 0, 380, 500, 620 ... ms with exact frame times', () => {
    const rec = recorder();
    const reader = new PadReader(rec.actions);
    for (let t = 0; t <= 1000; t += 10) {
      rec.at(t);
      reader.frame(t, [pad([15])]);
    }
    expect(rec.times).toEqual([0, 380, 500, 620, 740, 860, 980]);
  });

  it('clicks A once per press', () => {
    const rec = recorder();
    const reader = new PadReader(rec.actions);
    for (let t = 0; t < 1000; t += 16) reader.frame(t, [pad([0])]);
    reader.frame(1000, [pad()]);
    reader.frame(1016, [pad([0])]);
    expect(rec.log.filter((l) => l === 'activate')).toHaveLength(2);
  });

  it('acts once on B and the shoulders, which never repeat', () => {
    const rec = recorder();
    const reader = new PadReader(rec.actions);
    for (let t = 0; t < 800; t += 16) reader.frame(t, [pad([1, 4, 5])]);
    expect(rec.log.filter((l) => !l.startsWith('gamepad'))).toEqual(['back', 'section:-1', 'section:1']);
  });

  it('needs the left stick beyond 0.6', () => {
    const rec = recorder();
    const reader = new PadReader(rec.actions);
    reader.frame(0, [pad([], [0.6, -0.6, 0, 0])]);
    expect(rec.log).toEqual([]);
    reader.frame(16, [pad([], [0.61, -0.61, 0, 0])]);
    expect(rec.log.filter((l) => l.startsWith('move'))).toEqual(['move:up', 'move:right']);
  });

  it('counts two pads holding the same button as one press', () => {
    const rec = recorder();
    const reader = new PadReader(rec.actions);
    reader.frame(0, [pad([13]), pad([13])]);
    reader.frame(16, [pad([13]), pad([13])]);
    expect(rec.log.filter((l) => l === 'move:down')).toHaveLength(1);
  });

  it('reports gamepad mode on every new press and on the first scroll', () => {
    const rec = recorder();
    const reader = new PadReader(rec.actions);
    reader.frame(0, [pad([], [0, 0, 0, 1])]);
    reader.frame(16, [pad([], [0, 0, 0, 1])]);
    expect(rec.log).toEqual(['scroll:28', 'gamepad:true', 'scroll:28']);
    reader.active = false;
    reader.frame(32, [pad([1])]);
    expect(rec.log.slice(3)).toEqual(['gamepad:true', 'back']);
    expect(reader.active).toBe(true);
  });

  it('skips pads that are missing or disconnected', () => {
    const rec = recorder();
    const reader = new PadReader(rec.actions);
    reader.frame(0, [null, undefined, { ...pad([0]), connected: false }]);
    expect(rec.log).toEqual([]);
  });
});

describe('scrollStep', () => {
  it('does nothing inside the dead zone', () => {
    expect(scrollStep(0.25)).toBe(0);
    expect(scrollStep(-0.2)).toBe(0);
  });
  it('scrolls by the square of the deflection beyond it', () => {
    expect(scrollStep(1)).toBe(28);
    expect(scrollStep(-1)).toBe(-28);
    expect(scrollStep(0.625)).toBeCloseTo(7, 10);
  });
});
