// Runs before the first paint: the saved theme, or the system's, so that the page never shows
// the other theme while the interface starts.
(function () {
  var choice = null;
  try {
    choice = localStorage.getItem('quillmere.theme');
  } catch (e) {}
  if (choice !== 'light' && choice !== 'dark') {
    choice = window.matchMedia && matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  }
  document.documentElement.dataset.theme = choice;
})();
