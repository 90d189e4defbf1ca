import './style.css';
import { bridgeKind, invoke, listen } from './bridge';

const MAX_EVENTS = 50;

function text(id: string): HTMLElement {
  const el = document.getElementById(id);
  if (!el) throw new Error('missing element #' + id);
  return el;
}

function describeError(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return JSON.stringify(e);
}

text('version').textContent = 'v' + __APP_VERSION__;
document.documentElement.dataset.bridge = bridgeKind();

const events = text('events');
listen((event, payload) => {
  const item = document.createElement('li');
  item.textContent = event + ' ' + JSON.stringify(payload);
  events.prepend(item);
  while (events.children.length > MAX_EVENTS) events.lastElementChild?.remove();
});

const keychain = text('keychain');
invoke<boolean>('is_keychain_available').then(
  (available) => {
    keychain.textContent = available ? 'yes' : 'no';
    keychain.dataset.answered = 'true';
  },
  (e) => {
    keychain.textContent = 'error: ' + describeError(e);
    keychain.dataset.answered = 'error';
  },
);
