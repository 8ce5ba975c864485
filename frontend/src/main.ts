import { mount } from 'svelte';
import App from './App.svelte';
import './app.css';
import { markFirstScreen } from './lib/first-screen';
import { detectHyphenation } from './lib/hyphens';
import { whenIdle } from './lib/idle';

declare global {
  interface Window {
    // The first screen's faces, asked for by the page before this script runs.
    __dovarenFaces?: { ready: Promise<unknown> };
  }
}

markFirstScreen();

function start() {
  mount(App, { target: document.getElementById('app')! });
  // Once the first screen is up: the measurement lays the page out, which would hold up
  // the frames that show it.
  whenIdle(() => detectHyphenation());
}

// The first screen is laid out once, in its own faces. Built before they are decoded, it
// would be laid out and drawn in a system face, then all over again when they arrive. The
// files come with the page (preloaded) and are asked for as soon as its stylesheet is in,
// so they are usually ready by now; otherwise this waits for them, never long.
const faces = window.__dovarenFaces?.ready ?? Promise.resolve();
Promise.race([faces, new Promise((ok) => setTimeout(ok, 150))]).then(start);
