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

// The first script of the page, so it sees every refusal of the content-security policy: they
// are counted on the root element, where the interface and its tests read them.
document.addEventListener('securitypolicyviolation', function (e) {
  var root = document.documentElement;
  root.dataset.policyViolations = String(Number(root.dataset.policyViolations || 0) + 1);
  root.dataset.lastPolicyViolation = e.violatedDirective + ' ' + e.blockedURI;
});
