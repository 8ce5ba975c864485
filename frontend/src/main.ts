import { mount } from 'svelte';
import App from './App.svelte';
import './app.css';
import { markFirstScreen } from './lib/first-screen';
import { detectHyphenation } from './lib/hyphens';
import { whenIdle } from './lib/idle';

markFirstScreen();

mount(App, { target: document.getElementById('app')! });
// Once the first screen is up: the measurement lays the page out, which would hold up
// the frames that show it.
whenIdle(() => detectHyphenation());
