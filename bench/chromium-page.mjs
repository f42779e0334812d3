// Runs a benchmark in a page of Debian's Chromium: the page server serves the
// client's files (/crypto.js among them) and a bare page that loads `run` as
// a module; `run` sets window.bench(options), whose figures this yields with
// the browser's version. `modules` are further scripts by path
// ('/bench/core.js': source), for `run` to import.
import { launchBrowser } from '../tests/support/chromium.mjs';
import { startPageServer } from '../tests/support/page-server.mjs';

/**
 * @param {string} run the page's module
 * @param {unknown} options what window.bench is given
 * @param {Record<string, string>} [modules]
 * @returns {Promise<{ version: string, figures: any }>}
 */
export async function benchInChromium(run, options, modules = {}) {
  const script = (body) => ({ body, type: 'text/javascript' });
  const server = await startPageServer({
    extra: {
      '/bench/index.html': { body: '<!doctype html><meta charset="utf-8"><title>bench</title><script type="module" src="/bench/run.js"></script>', type: 'text/html' },
      '/bench/run.js': script(run),
      ...Object.fromEntries(Object.entries(modules).map(([path, body]) => [path, script(body)])),
    },
  });
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    await page.goto(`${server.url}/bench/index.html`);
    await page.waitForFunction(() => window.bench);
    const figures = await page.evaluate((o) => window.bench(o), options);
    return { version: browser.version(), figures };
  } finally {
    await browser.close();
    await server.close();
  }
}
