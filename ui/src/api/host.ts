// How the page is hosted (in the window, served headless, or neither), the back end's stream of
// events, and what the window says of the desktop, for the few places that start the page or
// depend on its host.
import { invoke } from '../bridge/bridge';

export { bridgeKind, listen, onEventsReconnected, type EventListener } from '../bridge/bridge';

/** The desktop's theme as the window reports it. */
export const getWindowTheme = () => invoke<unknown>('plugin:window|theme', { label: 'main' });
