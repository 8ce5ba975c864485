import { mount } from 'svelte';
import App from './App.svelte';
import './app.css';
import { detectHyphenation } from './lib/hyphens';

mount(App, { target: document.getElementById('app')! });
// After the first frame, so the measurement does not hold up the first paint.
requestAnimationFrame(() => detectHyphenation());
