import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TOAST_MS, ToastClock } from './toast';

describe('ToastClock', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('clears a toast after six seconds', () => {
    const clear = vi.fn();
    const clock = new ToastClock(clear);
    clock.update('offline');
    vi.advanceTimersByTime(TOAST_MS - 1);
    expect(clear).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(clear).toHaveBeenCalledTimes(1);
  });

  it('restarts for another code', () => {
    const clear = vi.fn();
    const clock = new ToastClock(clear);
    clock.update('offline');
    vi.advanceTimersByTime(5000);
    clock.update('server');
    vi.advanceTimersByTime(5999);
    expect(clear).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(clear).toHaveBeenCalledTimes(1);
  });

  it('does not restart for the same code', () => {
    const clear = vi.fn();
    const clock = new ToastClock(clear);
    clock.update('offline');
    vi.advanceTimersByTime(5000);
    clock.update('offline');
    vi.advanceTimersByTime(1000);
    expect(clear).toHaveBeenCalledTimes(1);
  });

  it('cancels the timer when the toast is closed', () => {
    const clear = vi.fn();
    const clock = new ToastClock(clear);
    clock.update('offline');
    clock.update(null);
    vi.advanceTimersByTime(10_000);
    expect(clear).not.toHaveBeenCalled();
    // The same code again after a close is a new toast.
    clock.update('offline');
    vi.advanceTimersByTime(TOAST_MS);
    expect(clear).toHaveBeenCalledTimes(1);
  });
});
