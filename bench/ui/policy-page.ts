// Runs in the page of policy-check.mjs, under the window's content-security policy: renders a
// formula, highlighted code, a Mermaid diagram and an openui-lang chart, and reports what was
// drawn and every policy violation.
import { createMessageRenderer } from '../../ui/src/render/index';

const violations: string[] = [];
document.addEventListener('securitypolicyviolation', (e) => violations.push(`${e.violatedDirective}: ${e.blockedURI}`));

async function run(): Promise<Record<string, unknown>> {
  const el = document.createElement('div');
  document.body.append(el);
  const renderer = createMessageRenderer(el) as ReturnType<typeof createMessageRenderer> & { settled(): Promise<void> };
  renderer.finish(
    [
      'A formula $e^{i\\pi} + 1 = 0$.',
      '```ts\nconst x: number = 1;\n```',
      '```mermaid\ngraph TD\n  A[Start] --> B{Choice}\n  B --> C[One]\n  B --> D[Two]\n```',
      '```openui-lang\nroot = Chart("bar", "Quarterly revenue", q, [n])\nq = ["Q1", "Q2"]\nn = Series("North", [120, 135])\n```',
    ].join('\n\n'),
  );
  await renderer.settled();
  const diagram = el.querySelector<HTMLImageElement>('figure.qm-diagram img');
  if (diagram && !diagram.complete) await new Promise((resolve) => diagram.addEventListener('load', resolve, { once: true }));
  return {
    formula: el.querySelector('.katex') !== null,
    highlighted: el.querySelector('code .hljs-keyword') !== null,
    diagram: diagram ? { width: diagram.naturalWidth, height: diagram.naturalHeight } : el.querySelector('.qm-code-note')?.textContent,
    chartDrawn: (() => {
      const canvas = el.querySelector<HTMLCanvasElement>('figure.qm-chart canvas');
      return canvas !== null && canvas.width > 0 && canvas.toDataURL().length > 2000;
    })(),
    violations,
  };
}

(window as unknown as { runPolicyCheck: typeof run }).runPolicyCheck = run;
