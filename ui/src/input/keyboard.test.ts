import { afterEach, describe, expect, it, vi } from 'vitest';
import { onKeyDown } from './keyboard';
import type { InputHandlers } from './types';

function setup() {
  const handlers: InputHandlers = {
    back: vi.fn(),
    section: vi.fn(),
    gamepad: vi.fn(),
    text: vi.fn(),
    fullscreen: vi.fn(),
  };
  const move = vi.fn();
  const press = (key: string, init: KeyboardEventInit = {}) => {
    const e = new KeyboardEvent('keydown', { key, cancelable: true, ...init });
    onKeyDown(e, { handlers, move });
    return e;
  };
  return { handlers, move, press };
}

function focusField(): HTMLInputElement {
  const input = document.createElement('input');
  document.body.append(input);
  input.focus();
  return input;
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('keyboard bindings', () => {
  it('moves the focus with the arrows and leaves gamepad mode', () => {
    const { handlers, move, press } = setup();
    const e = press('ArrowRight');
    expect(move).toHaveBeenCalledWith('right');
    expect(handlers.gamepad).toHaveBeenCalledWith(false);
    expect(e.defaultPrevented).toBe(true);
  });

  it('leaves the arrows and Backspace to a text field, but Escape goes back', () => {
    const { handlers, move, press } = setup();
    focusField();
    expect(press('ArrowLeft').defaultPrevented).toBe(false);
    expect(press('Backspace').defaultPrevented).toBe(false);
    expect(move).not.toHaveBeenCalled();
    expect(handlers.back).not.toHaveBeenCalled();
    expect(press('Escape').defaultPrevented).toBe(true);
    expect(handlers.back).toHaveBeenCalledTimes(1);
  });

  it('goes back with Backspace outside a field', () => {
    const { handlers, press } = setup();
    expect(press('Backspace').defaultPrevented).toBe(true);
    expect(handlers.back).toHaveBeenCalledTimes(1);
  });

  it('steps through the sections with q and e only', () => {
    const { handlers, press } = setup();
    expect(press('q').defaultPrevented).toBe(false);
    press('e');
    press('Q', { shiftKey: true });
    press('E', { shiftKey: true });
    expect(handlers.section).toHaveBeenNthCalledWith(1, -1);
    expect(handlers.section).toHaveBeenNthCalledWith(2, 1);
    expect(handlers.section).toHaveBeenCalledTimes(2);
    focusField();
    press('q');
    expect(handlers.section).toHaveBeenCalledTimes(2);
  });

  it('toggles full screen with F11, not with Control held', () => {
    const { handlers, press } = setup();
    expect(press('F11').defaultPrevented).toBe(true);
    press('F11', { ctrlKey: true });
    press('ArrowUp', { altKey: true });
    press('Escape', { metaKey: true });
    expect(handlers.fullscreen).toHaveBeenCalledTimes(1);
    expect(handlers.back).not.toHaveBeenCalled();
  });
});
