export { default as ImageViewer } from './ImageViewer.svelte';
export { default as FileViewer } from './FileViewer.svelte';
