export * from './harness.mjs';
export { startModelServer } from './model-server.mjs';
