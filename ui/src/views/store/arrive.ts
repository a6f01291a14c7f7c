// The store's pages arrive after the view has opened: the Shell has
// already given the focus to what was there (a back button, the sidebar).
// When the content comes, its entry control takes the focus, unless the
// user is typing or a dialog holds the focus.

import { tick } from 'svelte';
import { focusVisibly, isTextField } from '../../input/focus';

export async function focusArrived(root: HTMLElement | undefined): Promise<void> {
  await tick();
  if (!root || document.querySelector('[aria-modal="true"]')) return;
  if (isTextField(document.activeElement)) return;
  const el = root.querySelector<HTMLElement>('[data-autofocus]');
  if (el) focusVisibly(el, true);
}
