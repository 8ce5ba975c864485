import { mount } from 'svelte';
import App from './App.svelte';
import './app.css';
import { markFirstScreen } from './lib/first-screen';
import { detectHyphenation } from './lib/hyphens';

markFirstScreen();

mount(App, { target: document.getElementById('app')! });
// Once the first screen is up: the measurement lays the page out, which would hold up
// the frames that show it.
if ('requestIdleCallback' in window) requestIdleCallback(() => detectHyphenation(), { timeout: 1000 });
else setTimeout(() => detectHyphenation(), 300);
