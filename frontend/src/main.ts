import { mount } from 'svelte';
import App from './App.svelte';
import './app.css';
import { markFirstScreen } from './lib/first-screen';
import { detectHyphenation } from './lib/hyphens';

markFirstScreen();

mount(App, { target: document.getElementById('app')! });
// After the first frame, so the measurement does not hold up the first paint.
requestAnimationFrame(() => detectHyphenation());
