// What the stand-in WebView2 runtimes report of their objects' reference
// counts (tests/windows/webview2_standin/com_object.h), in the file a
// program is given as OSTREL_WEBVIEW2_REFS: each misuse (a Release once
// too often, a call after the last Release) as it happens, and the objects
// still alive when the process ends.
import { existsSync, readFileSync } from 'node:fs';

/** @returns {{ misuses: string[], exits: { pid: number, live: number, line: string }[] }} */
export function readRefs(file) {
  const lines = existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
  return {
    misuses: lines.filter((l) => l.startsWith('misuse ')),
    exits: lines.filter((l) => l.startsWith('exit ')).map((line) => {
      const [, pid, live] = /^exit (\d+) live (\d+)/.exec(line);
      return { pid: Number(pid), live: Number(live), line };
    }),
  };
}

/** Throws when a program misused an object of the runtime. */
export function checkRefs(file) {
  const { misuses } = readRefs(file);
  if (misuses.length) throw new Error(`WebView2 objects misused by the host:\n${misuses.join('\n')}`);
}

/** Throws unless every process that ended (at least one) left no object
 * of the runtime alive, and none was misused. */
export function checkReleasedAll(file) {
  checkRefs(file);
  const { exits } = readRefs(file);
  if (!exits.length) throw new Error('no process reported its end');
  const kept = exits.filter((e) => e.live !== 0);
  if (kept.length) throw new Error(`WebView2 objects still held at the end:\n${kept.map((e) => e.line).join('\n')}`);
}
