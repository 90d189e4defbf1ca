// Whether the chat list shows beside the chat. A view preference of this screen, not of the
// user's data: it lives in the page's own storage, as the theme does, and is not synced.
const KEY = 'quillmere.sidebarHidden';

class SidebarView {
  hidden = $state(localStorage.getItem(KEY) === 'true');

  toggle(): void {
    this.hidden = !this.hidden;
    if (this.hidden) localStorage.setItem(KEY, 'true');
    else localStorage.removeItem(KEY);
  }
}

export const sidebar = new SidebarView();
