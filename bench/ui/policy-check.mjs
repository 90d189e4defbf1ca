// Renders a formula, highlighted code, a Mermaid diagram and an openui-lang chart in Debian's
// chromium under the window's content-security policy (no eval, no inline script) and reports what
// was drawn and any policy violation.
//   node bench/ui/policy-check.mjs
import { withPage } from './page.mjs';

const result = await withPage('policy-page.html', 'runPolicyCheck', (page) => page.evaluate(() => window.runPolicyCheck()));
console.log(JSON.stringify(result, null, 2));
if (result.violations.length > 0 || !result.formula || !result.highlighted || !result.chartDrawn || typeof result.diagram !== 'object') {
  process.exitCode = 1;
}
