// Runs before the first paint: the saved theme, or the system's, so that the page never shows
// the other theme while the interface starts.
(function () {
  var choice = null;
  try {
    choice = localStorage.getItem('quillmere.theme');
  } catch (e) {}
  var saved = choice === 'light' || choice === 'dark';
  var bridge = window.__QUILLMERE__;
  if (!saved) {
    // In the window the colour-scheme query may say light on a dark desktop; the desktop's theme
    // the window last reported is the better guess until it answers again.
    var last = null;
    try {
      last = bridge ? localStorage.getItem('quillmere.windowTheme') : null;
    } catch (e) {}
    if (last === 'light' || last === 'dark') choice = last;
    else choice = window.matchMedia && matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  }
  document.documentElement.dataset.theme = choice;
  // In the window the native frame follows a saved choice from the start (the bridge script
  // runs before this one); with no choice it keeps the desktop's.
  if (saved && bridge) bridge.invoke('plugin:window|set_theme', { label: 'main', value: choice }).catch(function () {});
})();

// The first script of the page, so it sees every refusal of the content-security policy: they
// are counted on the root element, where the interface and its tests read them.
document.addEventListener('securitypolicyviolation', function (e) {
  var root = document.documentElement;
  root.dataset.policyViolations = String(Number(root.dataset.policyViolations || 0) + 1);
  root.dataset.lastPolicyViolation = e.violatedDirective + ' ' + e.blockedURI;
});
