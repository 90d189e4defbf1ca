// The chat header's panels: the prompt picker, the chat's tools and its settings. They load
// apart from the main bundle (the chat view fetches them once it is up), as most chats are read
// and written without opening one.
export { default as PromptPicker } from '../components/PromptPicker.svelte';
export { default as ConversationTools } from '../components/cards/ConversationTools.svelte';
export { default as ConversationSettings } from '../components/ConversationSettings.svelte';
