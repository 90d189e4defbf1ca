export * from './harness.mjs';
export { startModelServer, toolResults } from './model-server.mjs';
