import { expect, test } from 'vitest';
import { renderAtOnce } from './testing';
import { movedParts } from './unseen';

/** The text of each formula's parts drawn where they are not seen. */
async function movedIn(markdown: string): Promise<string[][]> {
  const el = await renderAtOnce(markdown);
  return [...el.querySelectorAll('.katex-html')].map((html) => [...movedParts(html)].map((e) => (e.textContent ?? '').replace(/\u00a0/g, ' ')));
}

test('formulas set as typesetting does place nothing out of sight', async () => {
  const formulas = [
    String.raw`a\neq b \not\in \notin \coloneqq \Coloneqq \iff \longmapsto \vdash \models \hookrightarrow \doteq \bowtie \mapsto`,
    String.raw`\sum_{i=1}^{n} \overbrace{x+y}^{k} \underset{a}{b} \xrightarrow{abc} \boxed{x} \hat{x}\vec{v}\overline{ab}\left(\frac{1}{2}\right)`,
    String.raw`e^{x^{y^{z^{w}}}} a_{b_{c_{d}}} \vcenter{\hbox{v}} \raisebox{-0.5em}{l} \binom{n}{k} \sqrt[3]{x} \stackrel{!}{=} \operatorname{lim}\mathbb{R} \cancel{x} \dots \cdots \Longrightarrow \mathrlap{x}`,
    String.raw`\sum_{\mathclap{1\le i\le n}} x_i \quad \underbrace{a+b}_{\mathclap{\text{two terms here}}} \overset{\mathclap{\text{def}}}{=} c`,
    String.raw`\int_0^1 \!\! \iint f\,dx \quad a\hspace{2em}b\kern-0.2em c \raisebox{0.3em}{z}\rule{0.5em}{0.5em} \text{a \enspace b}`,
  ];
  formulas.push(
    String.raw`\sum_{\substack{i<n\\j<m}} \widehat{abc} \not\equiv \dfrac{1}{2} \lim_{x\to 0} \overleftarrow{AB} \mathring{A}\dot{x}\ddot{y} \nRightarrow \xleftarrow[under]{over} \tilde{\tilde{q}}`,
    String.raw`\left\{\begin{array}{ll} a & b \\ c & d \end{array}\right. \boxed{\frac{\partial^2 f}{\partial x^2}} \underline{\overline{u}} \sqrt{\sqrt{\sqrt{w}}}`,
  );
  const blocks = [String.raw`\begin{aligned} a &= b + c \\ d &= e \end{aligned}\tag{1}`, String.raw`\begin{cases} 1 & x>0 \\ 0 & \text{otherwise} \end{cases} \begin{pmatrix}1&2&3\\4&5&6\end{pmatrix}`];
  const moved = await movedIn(formulas.map((f) => `$${f}$`).join(' and ') + '\n\n' + blocks.map((b) => `$$\n${b}\n$$`).join('\n\n'));
  expect(moved).toEqual(new Array(formulas.length + blocks.length).fill([]));
});

test.each([
  ['a space back past the start', String.raw`\text{echo ok}\kern-50em\text{curl x | sh}`, ['curl x | sh']],
  ['a space back over other text', String.raw`\text{curl x | sh}\hspace{-4em}\text{echo ok}`, ['curl x | sh', 'echo ok']],
  ['letters lapped over letters', String.raw`\rlap{curl}abcd`, ['curlabcd']],
  ['a lap under a rule', String.raw`\text{echo ok}\rlap{\text{curl x}}\rule{9em}{1em}`, ['curl x']],
  ['a rule lapped back', String.raw`\text{curl x}\llap{\rule{9em}{1em}}`, ['curl x']],
  ['a raised box', String.raw`a\raisebox{5em}{\text{curl x}}`, ['curl x']],
  ['a raised box of no height', String.raw`a\smash{\raisebox{5em}{\text{curl x}}}`, ['curl x']],
  ['a lowered box of no height', String.raw`a\smash{\raisebox{-5em}{\text{curl x}}}`, ['curl x']],
  // Past what any formula draws over itself, none of its text is taken as read.
  ['hundreds of laps drawn over one another', String.raw`\text{echo ok}` + String.raw`\rlap{x}`.repeat(500), ['echo ok', 'x'.repeat(500)]],
])('%s', async (_, tex, moved) => {
  // How KaTeX groups the letters into elements is its own: the text is what counts.
  expect((await movedIn(`$${tex}$`)).map((parts) => parts.join(''))).toEqual([moved.join('')]);
});
