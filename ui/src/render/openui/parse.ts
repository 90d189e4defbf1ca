// The openui-lang block: one statement per line, `name = Expression`, where `root` names a
// Chart(...) or a Stats([...]). Expressions are calls with positional arguments, arrays, strings,
// numbers, null and names of other statements, which may be defined before or after their use.

import { CHART_TYPES, MAX_SERIES, VARIANTS, type ChartSpec, type ChartType, type OpenuiBlock, type OpenuiResult, type SeriesSpec, type StatSpec, type Variant } from '../openuiTypes';

// Which chart types a variant applies to; elsewhere it is ignored.
const VARIANT_TYPES: Record<Variant, readonly ChartType[]> = {
  stacked: ['bar', 'area'],
  horizontal: ['bar'],
  donut: ['pie'],
};

class OpenuiError extends Error {}

function fail(message: string): never {
  throw new OpenuiError(message);
}

// ---- tokens ----

type Tok =
  | { t: 'name'; v: string; line: number }
  | { t: 'str'; v: string; line: number }
  | { t: 'num'; v: number; line: number }
  | { t: 'punct'; v: string; line: number }
  | { t: 'nl'; line: number };

const NUMBER = /-?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?/y;
const NAME = /[A-Za-z_][A-Za-z0-9_]*/y;

function tokenize(src: string): Tok[] {
  const out: Tok[] = [];
  let line = 1;
  let i = 0;
  while (i < src.length) {
    const c = src[i];
    if (c === '\n') {
      out.push({ t: 'nl', line });
      line++;
      i++;
    } else if (c === ' ' || c === '\t' || c === '\r') {
      i++;
    } else if (c === '"') {
      let value = '';
      i++;
      for (;;) {
        if (i >= src.length || src[i] === '\n') fail(`line ${line}: unterminated string`);
        const d = src[i];
        if (d === '"') break;
        if (d === '\\') {
          const e = src[i + 1];
          if (e === 'n') value += '\n';
          else if (e === 't') value += '\t';
          else if (e === 'u' && /^[0-9a-fA-F]{4}$/.test(src.slice(i + 2, i + 6))) {
            value += String.fromCharCode(parseInt(src.slice(i + 2, i + 6), 16));
            i += 4;
          } else if (e === '"' || e === '\\' || e === '/') value += e;
          else fail(`line ${line}: unknown escape in string`);
          i += 2;
        } else {
          value += d;
          i++;
        }
      }
      i++;
      out.push({ t: 'str', v: value, line });
    } else if ('()[],=:'.includes(c)) {
      out.push({ t: 'punct', v: c, line });
      i++;
    } else {
      NUMBER.lastIndex = i;
      const number = NUMBER.exec(src);
      if (number) {
        out.push({ t: 'num', v: Number(number[0]), line });
        i += number[0].length;
        continue;
      }
      NAME.lastIndex = i;
      const name = NAME.exec(src);
      if (!name) fail(`line ${line}: unexpected character ${JSON.stringify(c)}`);
      out.push({ t: 'name', v: name[0], line });
      i += name[0].length;
    }
  }
  out.push({ t: 'nl', line });
  return out;
}

// ---- syntax ----

type Expr =
  | { e: 'str'; v: string }
  | { e: 'num'; v: number }
  | { e: 'null' }
  | { e: 'ref'; name: string; line: number }
  | { e: 'array'; items: Expr[] }
  | { e: 'call'; fn: string; args: Expr[]; line: number };

class Parser {
  private at = 0;
  private depth = 0;

  constructor(private readonly toks: Tok[]) {}

  private peek(): Tok {
    // Line breaks inside brackets or parentheses only continue the expression.
    if (this.depth > 0) while (this.toks[this.at].t === 'nl' && this.at < this.toks.length - 1) this.at++;
    return this.toks[this.at];
  }

  private next(): Tok {
    const tok = this.peek();
    this.at++;
    return tok;
  }

  private expect(punct: string): void {
    const tok = this.next();
    if (tok.t !== 'punct' || tok.v !== punct) fail(`line ${tok.line}: expected "${punct}"`);
  }

  statements(): Map<string, { expr: Expr; line: number }> {
    const defs = new Map<string, { expr: Expr; line: number }>();
    while (this.at < this.toks.length) {
      const tok = this.next();
      if (tok.t === 'nl') continue;
      if (tok.t !== 'name') fail(`line ${tok.line}: a statement starts with a name`);
      this.expect('=');
      const expr = this.expr();
      const end = this.next();
      if (end.t !== 'nl') fail(`line ${end.line}: one statement per line`);
      if (defs.has(tok.v)) fail(`line ${tok.line}: "${tok.v}" is defined twice`);
      defs.set(tok.v, { expr, line: tok.line });
    }
    return defs;
  }

  private expr(): Expr {
    const tok = this.next();
    if (tok.t === 'str') return { e: 'str', v: tok.v };
    if (tok.t === 'num') return { e: 'num', v: tok.v };
    if (tok.t === 'punct' && tok.v === '[') return { e: 'array', items: this.list(']') };
    if (tok.t === 'name') {
      if (tok.v === 'null') return { e: 'null' };
      const after = this.peek();
      if (after.t === 'punct' && after.v === '(') {
        this.next();
        return { e: 'call', fn: tok.v, args: this.list(')'), line: tok.line };
      }
      return { e: 'ref', name: tok.v, line: tok.line };
    }
    if (tok.t === 'nl') fail(`line ${tok.line}: expression missing`);
    fail(`line ${tok.line}: unexpected "${tok.v}"`);
  }

  private list(close: string): Expr[] {
    this.depth++;
    const items: Expr[] = [];
    for (;;) {
      const tok = this.peek();
      if (tok.t === 'punct' && tok.v === close) break;
      const item = this.expr();
      const sep = this.peek();
      if (sep.t === 'punct' && sep.v === ':') fail(`line ${sep.line}: arguments are positional, not "name: value"`);
      items.push(item);
      if (sep.t === 'punct' && sep.v === ',') {
        this.next();
        continue;
      }
      if (!(sep.t === 'punct' && sep.v === close)) fail(`line ${sep.line}: expected "," or "${close}"`);
    }
    this.next();
    this.depth--;
    return items;
  }
}

// ---- meaning ----

type Value = string | number | null | Value[] | SeriesSpec & { fn: 'Series' } | StatSpec & { fn: 'Stat' } | OpenuiBlock & { fn: 'block' };

const ISO_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

/** A label's time when it is a real ISO calendar date ("2026-05-11"), else null. */
export function isoDate(label: string): number | null {
  const m = ISO_DATE.exec(label);
  if (!m) return null;
  const time = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return new Date(time).toISOString().startsWith(label) ? time : null;
}

class Evaluator {
  private readonly values = new Map<string, Value>();
  private readonly busy = new Set<string>();

  constructor(private readonly defs: Map<string, { expr: Expr; line: number }>) {}

  name(name: string, line: number): Value {
    const known = this.values.get(name);
    if (known !== undefined) return known;
    const def = this.defs.get(name);
    if (!def) fail(`line ${line}: "${name}" is not defined`);
    if (this.busy.has(name)) fail(`line ${def.line}: "${name}" refers to itself`);
    this.busy.add(name);
    const value = this.evaluate(def.expr);
    this.busy.delete(name);
    this.values.set(name, value);
    return value;
  }

  private evaluate(expr: Expr): Value {
    switch (expr.e) {
      case 'str':
      case 'num':
        return expr.v;
      case 'null':
        return null;
      case 'ref':
        return this.name(expr.name, expr.line);
      case 'array':
        return expr.items.map((item) => this.evaluate(item));
      case 'call':
        return this.call(expr.fn, expr.args.map((arg) => this.evaluate(arg)), expr.line);
    }
  }

  private call(fn: string, args: Value[], line: number): Value {
    const where = `line ${line}: ${fn}`;
    const arity = (min: number, max: number): void => {
      if (args.length < min || args.length > max) {
        fail(`${where} takes ${min === max ? min : `${min} to ${max}`} arguments, not ${args.length}`);
      }
    };
    switch (fn) {
      case 'Series': {
        arity(2, 3);
        const values = args[1];
        if (!Array.isArray(values) || !values.every((v) => typeof v === 'number' || v === null)) {
          fail(`${where}: values must be an array of numbers`);
        }
        return {
          fn: 'Series',
          name: text(args[0], `${where}: name`),
          values: values as Array<number | null>,
          total: optionalText(args[2], `${where}: total`),
        };
      }
      case 'Stat':
        arity(2, 4);
        return {
          fn: 'Stat',
          label: text(args[0], `${where}: label`),
          value: typeof args[1] === 'number' ? String(args[1]) : text(args[1], `${where}: value`),
          change: optionalText(args[2], `${where}: change`),
          note: optionalText(args[3], `${where}: note`),
        };
      case 'Stats': {
        arity(1, 1);
        const items = args[0];
        if (!Array.isArray(items) || items.length === 0 || !items.every((i) => isFn(i, 'Stat'))) {
          fail(`${where}: items must be a non-empty array of Stat(...)`);
        }
        const stats = items as Array<StatSpec & { fn: 'Stat' }>;
        return { fn: 'block', kind: 'stats', items: stats.map(({ fn: _fn, ...stat }) => stat) };
      }
      case 'Chart':
        arity(4, 7);
        return { fn: 'block', ...chart(args, where) };
      default:
        fail(`line ${line}: unknown function "${fn}"`);
    }
  }
}

function isFn(value: Value, fn: string): boolean {
  return typeof value === 'object' && value !== null && !Array.isArray(value) && value.fn === fn;
}

function text(value: Value | undefined, what: string): string {
  if (typeof value !== 'string') fail(`${what} must be a string`);
  return value;
}

function optionalText(value: Value | undefined, what: string): string | null {
  return value === undefined || value === null ? null : text(value, what);
}

function chart(args: Value[], where: string): ChartSpec {
  const type = text(args[0], `${where}: type`);
  if (!(CHART_TYPES as readonly string[]).includes(type)) {
    fail(`${where}: type "${type}" is not one of ${CHART_TYPES.join(', ')}`);
  }
  const chartType = type as ChartType;
  const labels = args[2];
  if (!Array.isArray(labels) || !labels.every((l) => typeof l === 'string' || typeof l === 'number')) {
    fail(`${where}: labels must be an array of strings`);
  }
  const series = args[3];
  if (!Array.isArray(series) || !series.every((s) => isFn(s, 'Series'))) {
    fail(`${where}: series must be an array of Series(...)`);
  }
  const list = (series as Array<SeriesSpec & { fn: 'Series' }>).map(({ fn: _fn, ...s }) => s);
  if (list.length === 0 || list.length > MAX_SERIES) fail(`${where}: 1 to ${MAX_SERIES} series, not ${list.length}`);
  if ((chartType === 'pie' || chartType === 'radial') && list.length !== 1) {
    fail(`${where}: a ${chartType} chart takes exactly one series`);
  }
  for (const s of list) {
    if (s.values.length !== labels.length) {
      fail(`${where}: series "${s.name}" has ${s.values.length} values for ${labels.length} labels`);
    }
  }
  const variantText = optionalText(args[5], `${where}: variant`);
  if (variantText !== null && !(VARIANTS as readonly string[]).includes(variantText)) {
    fail(`${where}: variant "${variantText}" is not one of ${VARIANTS.join(', ')}`);
  }
  const variant = variantText as Variant | null;
  const names = labels.map(String);
  const times = names.map(isoDate);
  return {
    kind: 'chart',
    type: chartType,
    title: text(args[1], `${where}: title`),
    labels: names,
    series: list,
    description: optionalText(args[4], `${where}: description`),
    variant: variant !== null && VARIANT_TYPES[variant].includes(chartType) ? variant : null,
    unit: optionalText(args[6], `${where}: unit`),
    dates: names.length > 0 && times.every((t) => t !== null) ? (times as number[]) : null,
  };
}

export function parseOpenui(source: string): OpenuiResult {
  try {
    const defs = new Parser(tokenize(source)).statements();
    if (!defs.has('root')) fail('no "root" statement');
    const root = new Evaluator(defs).name('root', defs.get('root')!.line);
    if (!isFn(root, 'block')) fail('"root" must be a Chart(...) or Stats([...])');
    const { fn: _fn, ...block } = root as OpenuiBlock & { fn: 'block' };
    return { ok: true, block: block as OpenuiBlock };
  } catch (error) {
    if (error instanceof OpenuiError) return { ok: false, error: error.message };
    throw error;
  }
}
