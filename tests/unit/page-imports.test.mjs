// The import rule of the page: core ← crypto ← features, core ← ui ←
// features, main.js on top; nothing imports a feature but main.js, and no
// module imports itself back through others.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const PAGE = join(dirname(fileURLToPath(import.meta.url)), '../../page');

// Every .js file under `dir`, as paths relative to it.
function sources(dir, base = dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name);
    if (e.isDirectory()) return sources(p, base);
    return e.name.endsWith('.js') ? [relative(base, p)] : [];
  });
}

// The module specifiers of a source: static imports and re-exports, and
// dynamic imports of a literal. Comments are dropped first.
export function specifiers(text) {
  const code = text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:'"`])\/\/.*$/gm, '$1');
  const out = [];
  const re = /(?:^|[;\s])(?:import|export)\s*(?:[\w*{}\s,$]+?\s*from\s*)?['"]([^'"]+)['"]|import\(\s*['"]([^'"]+)['"]\s*\)/g;
  for (const m of code.matchAll(re)) out.push(m[1] || m[2]);
  return out;
}

// The layer of a page file: core, crypto, ui, features/<name>, or main.
export function layerOf(file) {
  const parts = file.split('/');
  if (parts.length === 1) return 'main';
  if (parts[0] === 'features') return `features/${parts[1]}`;
  return parts[0];
}

const ALLOWED = {
  core: ['core'],
  crypto: ['core', 'crypto'],
  ui: ['core', 'ui'],
};

// Why importing `to` from `from` breaks the rule, or null when it does not.
export function violation(from, to) {
  const a = layerOf(from);
  const b = layerOf(to);
  if (a === 'main') return null;
  if (b === 'main') return `${from} imports main.js`;
  if (a.startsWith('features/')) {
    return b.startsWith('features/') && b !== a ? `${from} imports another feature (${to})` : null;
  }
  return ALLOWED[a] && ALLOWED[a].includes(b) ? null : `${from} (${a}) imports ${to} (${b})`;
}

// The import graph of page/: file → page files it imports. Imports of the
// served files ("/crypto.js", "/config.js") are outside the graph.
function graph(files, read) {
  const edges = new Map();
  for (const f of files) {
    const to = [];
    for (const s of specifiers(read(f))) {
      if (!s.startsWith('.')) continue;
      to.push(relative(PAGE, resolve(PAGE, dirname(f), s)));
    }
    edges.set(f, to);
  }
  return edges;
}

// One cycle of the graph, as a list of files, or null.
export function findCycle(edges) {
  const state = new Map();
  const stack = [];
  const visit = (f) => {
    state.set(f, 'open');
    stack.push(f);
    for (const t of edges.get(f) || []) {
      if (state.get(t) === 'open') return [...stack.slice(stack.indexOf(t)), t];
      if (!state.has(t)) {
        const c = visit(t);
        if (c) return c;
      }
    }
    stack.pop();
    state.set(f, 'done');
    return null;
  };
  for (const f of edges.keys()) {
    if (!state.has(f)) {
      const c = visit(f);
      if (c) return c;
    }
  }
  return null;
}

test('the checker reads imports and catches wrong directions and cycles', () => {
  assert.deepEqual(specifiers(`
    import { a } from './a.js';
    import './side.js';
    export { b } from "../core/b.js";
    export * from './c.js';
    import {
      d,
      e,
    } from './d.js';
    // import { x } from './commented.js';
    /* import './also-commented.js'; */
    const m = await import('./lazy.js');
    import { SERVER } from '/config.js';
  `), ['./a.js', './side.js', '../core/b.js', './c.js', './d.js', './lazy.js', '/config.js']);
  const cases = [
    ['core/link.js', 'core/api.js', false],
    ['core/link.js', 'ui/dom.js', true],
    ['core/link.js', 'crypto/keys.js', true],
    ['core/link.js', 'features/signin/index.js', true],
    ['crypto/keys.js', 'core/state.js', false],
    ['crypto/keys.js', 'ui/toast.js', true],
    ['crypto/keys.js', 'features/verify/verify.js', true],
    ['ui/toast.js', 'ui/dom.js', false],
    ['ui/toast.js', 'features/account/index.js', true],
    ['features/account/account.js', 'crypto/keys.js', false],
    ['features/account/account.js', 'features/account/index.js', false],
    ['features/account/account.js', 'features/signin/signin.js', true],
    ['features/account/index.js', 'main.js', true],
    ['main.js', 'features/account/index.js', false],
  ];
  for (const [from, to, bad] of cases) assert.equal(violation(from, to) !== null, bad, `${from} → ${to}`);
  const cyclic = new Map([['a.js', ['b.js']], ['b.js', ['c.js']], ['c.js', ['a.js']], ['d.js', ['a.js']]]);
  assert.deepEqual(findCycle(cyclic), ['a.js', 'b.js', 'c.js', 'a.js']);
  assert.equal(findCycle(new Map([['a.js', ['b.js']], ['b.js', []], ['c.js', ['a.js', 'b.js']]])), null);
});

test('page modules import only downwards and form no cycle', () => {
  const files = sources(PAGE);
  assert.ok(files.includes('main.js') && files.some((f) => f.startsWith('features/')), 'the page sources were found');
  const edges = graph(files, (f) => readFileSync(join(PAGE, f), 'utf8'));
  const problems = [];
  for (const [from, tos] of edges) {
    for (const to of tos) {
      if (!edges.has(to)) problems.push(`${from} imports ${to}, which does not exist`);
      const why = violation(from, to);
      if (why) problems.push(why);
    }
  }
  assert.deepEqual(problems, []);
  const cycle = findCycle(edges);
  assert.equal(cycle, null, cycle ? `cycle: ${cycle.join(' → ')}` : '');
});

test('each feature exports only install(ctx), and main.js installs every feature', () => {
  const files = sources(PAGE);
  const features = [...new Set(files.filter((f) => f.startsWith('features/')).map((f) => f.split('/')[1]))];
  const main = readFileSync(join(PAGE, 'main.js'), 'utf8');
  for (const name of features) {
    const entry = `features/${name}/index.js`;
    assert.ok(files.includes(entry), `${entry} exists`);
    const text = readFileSync(join(PAGE, entry), 'utf8');
    const exported = [...text.matchAll(/^export\s+(?:async\s+)?(?:function|const|let|class)\s+(\w+)|^export\s*\{([^}]*)\}/gm)]
      .flatMap((m) => (m[1] ? [m[1]] : m[2].split(',').map((x) => x.trim().split(/\s+as\s+/).pop()).filter(Boolean)));
    assert.deepEqual(exported, ['install'], `${entry} exports`);
    assert.ok(main.includes(`'./${entry}'`), `main.js installs ${name}`);
  }
  assert.ok(!files.includes('pending.js'));
});
