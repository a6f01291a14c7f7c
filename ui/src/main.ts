// The front end's entry: the one script module of the page.
//
// The browser's context menu (reload, inspect, save image...) makes no sense
// in a launcher window, so a right click is swallowed everywhere except in
// places where the user edits text and needs copy and paste.
import { mount } from 'svelte';
import './assets/fonts';
import './styles/global.css';
import App from './App.svelte';

function editable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest('input, textarea, [contenteditable]') !== null;
}

document.addEventListener('contextmenu', (e) => {
  if (!editable(e.target)) e.preventDefault();
});

const target = document.getElementById('app');
if (target) mount(App, { target });
