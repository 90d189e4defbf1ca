import { mount } from 'svelte';
import './style.css';
import App from './App.svelte';
import { appendAppDataText, makeAppDataDir } from './api/shell';
import { catchUncaught, setLogFiles } from './lib/log';

setLogFiles({ makeDir: makeAppDataDir, append: appendAppDataText });
catchUncaught();
const root = document.getElementById('app')!;
root.replaceChildren();
mount(App, { target: root });
