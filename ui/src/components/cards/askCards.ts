// The cards through which a turn or a server waits for the user (a tool's permission, the
// model's questions, an MCP server's request for information or sign-in), in a chunk of their
// own: see `askCards.svelte.ts`.
export { default as AskUserCard } from './AskUserCard.svelte';
export { default as ElicitationCard } from './ElicitationCard.svelte';
export { default as PermissionCard } from './PermissionCard.svelte';
export { default as SignInCard } from './SignInCard.svelte';
