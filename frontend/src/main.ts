import { mount } from 'svelte';
import App from './App.svelte';
import './app.css';
import { markFirstScreen } from './lib/first-screen';
import { detectHyphenation } from './lib/hyphens';
import { whenIdle } from './lib/idle';

markFirstScreen();

// The first screen is laid out once, in its own faces. Mounted before they are decoded, it
// would be laid out and drawn in a system face, then all over again when they arrive. The
// files come with the page (preloaded), so this waits for their decoding, never long.
const FIRST_FACES = ['400 1em "Inter Variable"', '400 1em "Source Serif 4 Variable"', 'italic 400 1em "Source Serif 4 Variable"'];
const facesIn = Promise.all(FIRST_FACES.map((f) => document.fonts.load(f).catch(() => [])));
Promise.race([facesIn, new Promise((ok) => setTimeout(ok, 150))]).then(() => {
  mount(App, { target: document.getElementById('app')! });
  // Once the first screen is up: the measurement lays the page out, which would hold up
  // the frames that show it.
  whenIdle(() => detectHyphenation());
});
