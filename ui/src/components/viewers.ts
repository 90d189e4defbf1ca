// The viewers a message opens (a picture, a figure, a file's text) load apart from the main bundle
// the first time one is opened: most replies are read without opening one.
let loading: Promise<typeof import('./viewerParts')> | null = null;
export const viewers = () => (loading ??= import('./viewerParts'));
