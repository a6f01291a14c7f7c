// Content-network pictures that cannot be had (offline and not cached yet,
// removed from the network) are hidden instead of showing the browser's
// broken-image mark; what lies under them (a tile's placeholder, a hero's
// gradient) shows through. A later successful load shows the picture again.

export function hideBroken(node: HTMLImageElement): { destroy(): void } {
  const hide = (): void => {
    node.style.visibility = 'hidden';
  };
  const show = (): void => {
    node.style.visibility = '';
  };
  node.addEventListener('error', hide);
  node.addEventListener('load', show);
  // An error that came before the listeners (a cached failure) still counts.
  if (node.complete && node.naturalWidth === 0 && node.currentSrc !== '') hide();
  return {
    destroy() {
      node.removeEventListener('error', hide);
      node.removeEventListener('load', show);
    },
  };
}
