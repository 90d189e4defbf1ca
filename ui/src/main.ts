import { mount } from 'svelte';
import './style.css';
import App from './App.svelte';
import { catchUncaught } from './lib/log';

catchUncaught();
const root = document.getElementById('app')!;
root.replaceChildren();
mount(App, { target: root });
