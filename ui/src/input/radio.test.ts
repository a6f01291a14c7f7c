import { afterEach, describe, expect, it, vi } from 'vitest';
import { radioGroup, radioStep } from './radio';

describe('radioStep', () => {
  it.each([
    [0, 'ArrowRight', 1],
    [4, 'ArrowRight', 0],
    [2, 'ArrowDown', 3],
    [0, 'ArrowLeft', 4],
    [3, 'ArrowUp', 2],
    [3, 'Home', 0],
    [1, 'End', 4],
    [2, 'Enter', null],
    [2, 'Tab', null],
    [2, 'q', null],
  ])('from %s of five, %s goes to %s', (from, key, to) => {
    expect(radioStep(from, 5, key)).toBe(to);
  });

  it('has nowhere to go in an empty group', () => {
    expect(radioStep(0, 0, 'ArrowRight')).toBeNull();
  });
});

describe('radioGroup', () => {
  let destroy: (() => void) | undefined;
  afterEach(() => {
    destroy?.();
    document.body.innerHTML = '';
  });

  /** Five radios; a click checks one, as the settings' reply would. */
  function mount(checked: number | null) {
    document.body.innerHTML = '<div id="g" role="radiogroup"></div><button id="after">after</button>';
    const group = document.getElementById('g')!;
    const buttons = ['it', 'en', 'de', 'fr', 'es'].map((code, i) => {
      const b = document.createElement('button');
      b.setAttribute('role', 'radio');
      b.setAttribute('aria-checked', String(i === checked));
      b.textContent = code;
      group.append(b);
      return b;
    });
    const clicked: string[] = [];
    for (const b of buttons) b.addEventListener('click', () => clicked.push(b.textContent!));
    destroy = radioGroup(group).destroy;
    return { group, buttons, clicked };
  }

  const tabStops = (buttons: HTMLElement[]) => buttons.filter((b) => b.getAttribute('tabindex') === '0').map((b) => b.textContent);
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it('is one Tab stop, on the checked button, following the check', async () => {
    const { buttons } = mount(1);
    expect(tabStops(buttons)).toEqual(['en']);
    expect(buttons.filter((b) => b.getAttribute('tabindex') === '-1')).toHaveLength(4);
    buttons[1].setAttribute('aria-checked', 'false');
    buttons[3].setAttribute('aria-checked', 'true');
    await flush();
    expect(tabStops(buttons)).toEqual(['fr']);
  });

  it('puts the Tab stop on the first button while none is checked', () => {
    const { buttons } = mount(null);
    expect(tabStops(buttons)).toEqual(['it']);
  });

  it('moves and chooses with the arrows, and keeps them from the window', () => {
    const { buttons, clicked } = mount(1);
    const seen = vi.fn();
    window.addEventListener('keydown', seen);
    buttons[1].focus();
    const press = (key: string) => {
      const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
      document.activeElement!.dispatchEvent(e);
      return e;
    };
    expect(press('ArrowRight').defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(buttons[2]);
    press('End');
    press('ArrowRight');
    expect(document.activeElement).toBe(buttons[0]);
    press('ArrowUp');
    expect(document.activeElement).toBe(buttons[4]);
    expect(clicked).toEqual(['de', 'es', 'it', 'es']);
    expect(seen).not.toHaveBeenCalled();
    // Other keys pass on to the window's bindings.
    expect(press('Escape').defaultPrevented).toBe(false);
    expect(seen).toHaveBeenCalledTimes(1);
    window.removeEventListener('keydown', seen);
  });

  it('does not choose the checked button again', () => {
    const { buttons, clicked } = mount(0);
    buttons[1].focus();
    buttons[1].dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true, cancelable: true }));
    expect(document.activeElement).toBe(buttons[0]);
    expect(clicked).toEqual([]);
  });
});
