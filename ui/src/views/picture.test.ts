import { describe, expect, it } from 'vitest';
import { hideBroken } from './picture';

describe('hideBroken', () => {
  it('hides a picture that fails and shows it again once one loads', () => {
    const img = document.createElement('img');
    const action = hideBroken(img);
    img.dispatchEvent(new Event('error'));
    expect(img.style.visibility).toBe('hidden');
    img.dispatchEvent(new Event('load'));
    expect(img.style.visibility).toBe('');
    action.destroy();
    img.dispatchEvent(new Event('error'));
    expect(img.style.visibility).toBe('');
  });
});
