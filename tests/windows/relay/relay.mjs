// The Linux side of the relaying WebView2 runtime (tests/windows/webview2_relay/):
// each Windows program's environment connects here over a local socket and
// gets a Debian Chromium driven by playwright-core, in which its web view's
// page really runs. The runtime raises WebView2's events in the program
// from what happens in Chromium, and hands Chromium what the program does;
// where the two differ, WebView2's documented behaviour is played (the
// comments say which).
import { createServer } from 'node:net';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM_PATH, CHROMIUM_ARGS } from '../../support/chromium.mjs';
import { Wire } from './wire.mjs';

const RUNTIME = readFileSync(new URL('./runtime.js', import.meta.url), 'utf8');
const BINDING = '__webview2Relay';
// COREWEBVIEW2_WEB_RESOURCE_CONTEXT of Chromium's resource types.
const RESOURCE_CONTEXT = {
  document: 1, stylesheet: 2, image: 3, media: 4, font: 5, script: 6, xhr: 7, fetch: 8, texttrack: 9,
  eventsource: 10, websocket: 11, manifest: 12, ping: 14, cspreport: 15,
};
const CONTEXT_OTHER = 16;
// COREWEBVIEW2_PROCESS_FAILED_KIND and COREWEBVIEW2_PERMISSION_KIND / _STATE.
const BROWSER_PROCESS_EXITED = 0;
const RENDER_PROCESS_EXITED = 1;
const PERMISSION_KIND = { microphone: 1, camera: 2, 'clipboard-read': 6 };
const PERMISSION_ALLOW = 1;
// The DOM key names of Windows' virtual keys that make no text (Blink acts
// on the name: Tab moves the focus, arrows move the caret…); the runtime
// names the keys that make text, as the keyboard layout has them.
const KEY_NAMES = {
  8: 'Backspace', 9: 'Tab', 13: 'Enter', 16: 'Shift', 17: 'Control', 18: 'Alt', 19: 'Pause', 20: 'CapsLock',
  27: 'Escape', 33: 'PageUp', 34: 'PageDown', 35: 'End', 36: 'Home', 37: 'ArrowLeft', 38: 'ArrowUp', 39: 'ArrowRight',
  40: 'ArrowDown', 45: 'Insert', 46: 'Delete', 91: 'Meta', 92: 'Meta', 93: 'ContextMenu', 144: 'NumLock',
  145: 'ScrollLock', ...Object.fromEntries(Array.from({ length: 12 }, (_, i) => [112 + i, `F${i + 1}`])),
};
// The clipboard is read and written in a document of its own, at an
// origin of the relay's (the page's own origin gets what the host grants).
const CLIPBOARD_ORIGIN = 'https://clipboard.webview2-relay.invalid';

// Profiles of browsers still closing: a new environment on the same user
// data folder waits for the old browser to let go of it.
const closing = new Map();

// A WebView2 filter ("*" stands for any run of characters) as a test of
// whole addresses.
function filterTest(uri) {
  const pattern = uri.split('*').map((part) => part.replace(/[.+?^${}()|[\]\\]/g, '\\$&')).join('.*');
  return new RegExp(`^${pattern}$`);
}

// Listens on a free port of 127.0.0.1. `show`: the page is also shown in
// the program's window, and the user's mouse and keys there reach it
// (tools/run-windows.sh); Chromium itself never has a window.
export async function startRelay({ show = false } = {}) {
  const environments = [];
  const watchers = new Set();
  const notify = () => { for (const w of watchers) w(); };
  // Shown pictures held back by the test (the last one of each view kept).
  const pictures = { held: false };
  const server = createServer((socket) => {
    const env = new Environment(socket, { show, pictures, changed: notify });
    environments.push(env);
    notify();
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  const relay = {
    port,
    address: `127.0.0.1:${port}`,
    environments,
    // Resolves with the first value `check()` gives that is not undefined,
    // looking again after every change of an environment.
    until(check, { timeout = 60000, what = 'the relay' } = {}) {
      return new Promise((resolve, reject) => {
        const look = () => {
          let value;
          try { value = check(); } catch (e) { done(); reject(e); return; }
          if (value !== undefined) { done(); resolve(value); }
        };
        const timer = setTimeout(() => { done(); reject(new Error(`timed out waiting for ${what}`)); }, timeout);
        const done = () => { clearTimeout(timer); watchers.delete(look); };
        watchers.add(look);
        look();
      });
    },
    // The view of the `n`th environment (from 0), once its page is there.
    view(n, options) {
      return relay.until(() => environments[n]?.view?.page ? environments[n].view : undefined,
        { what: `the web view of environment ${n}`, ...options });
    },
    // The policy violations every document of every environment reported.
    violations: () => environments.flatMap((e) => e.violations),
    // While held, no picture of the page reaches a program's window, which
    // shows what it shows before the page's first frame; let go, each view
    // sends its last one.
    holdPictures(held) {
      pictures.held = held;
      if (!held) for (const env of environments) env.view?.sendHeldPicture();
    },
    async close() {
      const closed = new Promise((r) => server.close(r));
      for (const env of environments) await env.close();
      await closed;
    },
  };
  return relay;
}

// One WebView2 environment: one Chromium browser, with the environment's
// user data folder as its profile.
class Environment {
  constructor(socket, options) {
    this.options = options;
    this.changed = options.changed;
    // In the order sent; a request that fails is answered with its error.
    this.wire = new Wire(socket, (m) => {
      this.queue = this.queue.then(() => this.#handle(m)).catch((e) => {
        this.#failed(e);
        if (m.id) this.wire.answer(m, { error: String(e?.message || e) });
      });
    });
    this.queue = Promise.resolve();
    this.context = null;
    this.view = null;
    this.violations = [];
    this.errors = [];
    this.browserGone = false;
    socket.on('close', () => { this.close(); });
  }

  #failed(e) {
    this.errors.push(String(e?.stack || e));
    this.changed();
  }

  async #handle(m) {
    if (m.t === 'hello') return this.#launch(m);
    if (m.t === 'controller') return this.#control(m);
    if (this.view) return this.view.handle(m);
    return undefined;
  }

  // WebView2 keeps its profile in <user data folder>\EBWebView; without a
  // folder the relay makes a throwaway one.
  async #launch(m) {
    const { dataFolder, language } = m;
    this.profile = dataFolder ? join(dataFolder, 'EBWebView') : mkdtempSync(join(tmpdir(), 'ostrel-relay-'));
    this.ownProfile = !dataFolder;
    mkdirSync(this.profile, { recursive: true });
    await closing.get(this.profile);
    this.context = await chromium.launchPersistentContext(this.profile, {
      executablePath: CHROMIUM_PATH,
      headless: true,
      args: [...CHROMIUM_ARGS, '--use-fake-device-for-media-stream'],
      // The environment's language option, else the system's, as WebView2.
      ...(language ? { locale: language } : {}),
      viewport: { width: 800, height: 600 },
      acceptDownloads: true,
    });
    // The runtime this one claims (140) makes no local-network checks: a
    // page of the program may reach a chat server on the loopback. A page
    // writes on the clipboard without asking, as in WebView2 (granting
    // these denies every other permission until the host decides).
    await this.context.grantPermissions(['local-network-access', 'clipboard-write']);
    // Chromium forgets every permission a DevTools session set once that
    // session ends, as a page's does with its renderer: the host's answers
    // go through a session of a page of their own, kept as long as the
    // browser.
    this.keeper = await this.context.newPage();
    this.permissions = await this.context.newCDPSession(this.keeper);
    this.context.on('close', () => this.#browserExited());
    await this.context.route(() => true, (route) => this.#route(route));
    await this.keeper.goto(`${CLIPBOARD_ORIGIN}/`);
    for (const name of ['clipboard-read', 'clipboard-write']) await this.permit(name, CLIPBOARD_ORIGIN, true);
    this.context.on('page', (page) => this.view?.popup(page));
    this.wire.answer(m, { version: this.context.browser()?.version() ?? '', show: this.options.show });
    this.changed();
  }

  // One permission of one origin, as the host decided.
  permit(name, origin, allowed) {
    return this.permissions.send('Browser.setPermission', {
      permission: { name }, setting: allowed ? 'granted' : 'denied', origin,
    });
  }

  async #control(m) {
    const page = this.context.pages().find((p) => p !== this.keeper) ?? await this.context.newPage();
    this.view = new View(this, m.background);
    await this.view.attach(page);
    this.wire.answer(m);
    this.changed();
  }

  // Chromium's clipboard, the engine's own (Windows' is the runtime's):
  // its text, or `text` put there. The same text is not written again (a
  // write while a paste reads it could leave the paste nothing).
  async clipboard(text) {
    const keeper = this.keeper;
    if (text === undefined) return (this.clipboardText = await keeper.evaluate(() => navigator.clipboard.readText()));
    if (text === this.clipboardText) return text;
    this.clipboardText = text;
    await keeper.evaluate((t) => navigator.clipboard.writeText(t), text);
    return text;
  }

  #route(route) {
    if (route.request().url().startsWith(`${CLIPBOARD_ORIGIN}/`)) {
      return route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><title>clipboard</title>' });
    }
    if (!this.view) return route.fallback();
    return this.view.route(route).catch((e) => {
      this.#failed(e);
      return route.abort('failed').catch(() => {});
    });
  }

  // The browser process ended without the program asking for it.
  #browserExited() {
    if (this.closing || this.browserGone) return;
    this.browserGone = true;
    this.wire.send({ t: 'process-failed', kind: BROWSER_PROCESS_EXITED });
    this.wire.close();
    this.changed();
  }

  close() {
    if (this.closing) return this.closing;
    this.wire.socket.destroy();
    this.closing = (async () => {
      await this.context?.close().catch(() => {});
      if (this.ownProfile) rmSync(this.profile, { recursive: true, force: true });
      closing.delete(this.profile);
      this.changed();
    })();
    if (this.profile) closing.set(this.profile, this.closing);
    return this.closing;
  }
}

// One controller's web view: a Chromium page, with the host's filters,
// scripts and settings, and the window's visibility and focus.
class View {
  constructor(env, background) {
    this.env = env;
    this.wire = env.wire;
    this.background = background;  // the controller's default, { a, r, g, b }
    this.filters = [];
    this.scripts = [];         // [{ source }] in the order added
    this.installed = [];       // the page's identifiers of what is installed
    this.visible = true;
    this.focused = false;
    this.settings = {};
    this.navigations = 0;
    this.navigation = 0;       // the id of the latest top-level navigation
    this.messages = [];        // [{ url, json, top }] posted by documents
    this.posts = [];           // what the host posted
    this.downloads = 0;
    this.copies = [];          // the texts put on Windows' clipboard
    this.asking = Promise.resolve();
    this.delivery = Promise.resolve();
    this.copying = Promise.resolve();
  }

  get page() { return this.current; }

  async attach(page) {
    this.current = page;
    this.crashed = false;
    this.frames = new Map();    // frame id -> address
    this.contexts = new Map();  // execution context id -> frame id
    const cdp = await this.env.context.newCDPSession(page);
    this.cdp = cdp;
    cdp.on('Page.frameNavigated', ({ frame }) => this.#committed(frame));
    cdp.on('Page.navigatedWithinDocument', ({ frameId, url }) => {
      this.frames.set(frameId, url);
      if (frameId === this.mainFrame) this.wire.send({ t: 'source', url });
    });
    cdp.on('Runtime.executionContextCreated', ({ context }) => {
      if (context.auxData?.isDefault) this.contexts.set(context.id, context.auxData.frameId);
    });
    cdp.on('Runtime.executionContextDestroyed', ({ executionContextId }) => this.contexts.delete(executionContextId));
    cdp.on('Runtime.bindingCalled', (e) => this.#fromDocument(e));
    await cdp.send('Page.enable');
    const { frameTree } = await cdp.send('Page.getFrameTree');
    this.mainFrame = frameTree.frame.id;
    this.frames.set(this.mainFrame, frameTree.frame.url);
    await cdp.send('Runtime.enable');
    await cdp.send('Runtime.addBinding', { name: BINDING });
    this.installed = [];
    await this.#install();
    page.on('crash', () => this.#crashed());
    page.on('download', (download) => this.#download(download).catch((e) => this.env.errors.push(String(e))));
    page.on('filechooser', (chooser) => this.#chooseFiles(chooser).catch((e) => this.env.errors.push(String(e))));
    if (this.bounds) await this.#resize();
    await this.#paintBackground();
    await this.#screencast();
  }

  handle(m) {
    switch (m.t) {
      case 'setting': this.settings[m.name] = m.value; return undefined;
      case 'filter': this.filters.push({ test: filterTest(m.uri), context: m.context }); return undefined;
      case 'script': return this.#addScript(m);
      case 'navigate': return this.#navigate(m.url);
      case 'post': return this.#post(m);
      case 'visible': return this.#windowState('visible', m.value, (v) => window.__webview2Runtime?.visibility(v));
      case 'focus': return this.#windowState('focused', m.value, (f) => window.__webview2Runtime?.focus(f));
      case 'bounds': this.bounds = m; return this.#resize();
      case 'background': this.background = m.color; return this.#paintBackground();
      case 'input': return this.#input(m);
      case 'close': return this.current?.close().catch(() => {});
      default: return undefined;
    }
  }

  // Scripts run in every new document in the order they were added, after
  // the runtime's own part (which carries the current visibility and focus,
  // so it is put in again whenever they change).
  async #install() {
    for (const identifier of this.installed) {
      await this.cdp.send('Page.removeScriptToEvaluateOnNewDocument', { identifier }).catch(() => {});
    }
    const state = JSON.stringify({ visible: this.visible, focused: this.focused, binding: BINDING });
    const sources = [`(${RUNTIME})(${state});`, ...this.scripts.map((s) => s.source)];
    this.installed = [];
    for (const source of sources) {
      const { identifier } = await this.cdp.send('Page.addScriptToEvaluateOnNewDocument', { source });
      this.installed.push(identifier);
    }
  }

  async #addScript(m) {
    const { source } = m;
    this.scripts.push({ source });
    if (!this.crashed) {
      const { identifier } = await this.cdp.send('Page.addScriptToEvaluateOnNewDocument', { source });
      this.installed.push(identifier);
    }
    this.wire.answer(m, { script: String(this.scripts.length) });
  }

  // The host navigates: after the page process failed, in a new one.
  async #navigate(url) {
    if (this.crashed) {
      const old = this.current;
      await this.attach(await this.env.context.newPage());
      await old.close().catch(() => {});
    }
    this.current.goto(url, { waitUntil: 'commit' }).catch(() => {});
  }

  // PostWebMessageAsJson / AsString: a message event for the top-level
  // document there is when it arrives.
  #post({ json, text }) {
    this.posts.push(text === undefined ? json : text);
    const page = this.current;
    this.delivery = this.delivery.then(() => page.mainFrame().evaluate(([j, t]) => {
      window.__webview2Runtime?.deliver(j, t ?? undefined);
    }, [json, text ?? null])).catch(() => {});
    return undefined;
  }

  async #everyDocument(fn, arg) {
    await Promise.all(this.current.frames().map((f) => f.evaluate(fn, arg).catch(() => {})));
  }

  // What the host sets of the window (visibility, focus): future documents
  // start with it, the present ones are told. After the page's renderer
  // ended there is nothing to tell: the next page starts with the new state.
  async #windowState(name, value, tell) {
    if (this[name] === value) return;
    this[name] = value;
    if (this.crashed) return;
    await this.#install();
    await this.#everyDocument(tell, value);
  }

  async #resize() {
    const { width, height } = this.bounds;
    await this.current?.setViewportSize({ width: Math.max(width, 1), height: Math.max(height, 1) }).catch(() => {});
  }

  // The controller's default background is what WebView2 draws under
  // the page's content (and the window shows before the first picture). A
  // transparent one shows the host's window there, which Chromium's
  // pictures cannot: the engine's white stays under the page then.
  async #paintBackground() {
    const c = this.background;
    const color = c && c.a === 255 ? { r: c.r, g: c.g, b: c.b, a: 1 } : undefined;
    if (this.crashed) return;
    await this.cdp.send('Emulation.setDefaultBackgroundColorOverride', color ? { color } : {}).catch(() => {});
  }

  // Shown: what Chromium draws goes to the program's window as pictures,
  // and the input there comes back.
  async #screencast() {
    if (!this.env.options.show) return;
    const cdp = this.cdp;
    cdp.on('Page.screencastFrame', ({ data, sessionId }) => {
      cdp.send('Page.screencastFrameAck', { sessionId }).catch(() => {});
      const picture = Buffer.from(data, 'base64');
      if (this.env.options.pictures?.held) this.heldPicture = picture;
      else this.wire.send({ t: 'frame' }, picture);
    });
    // Pictures of the page's own size: without a maximum Chromium may send
    // smaller ones, and the window would show the page where the mouse
    // does not find it.
    await cdp.send('Page.startScreencast', { format: 'jpeg', quality: 85, maxWidth: 8192, maxHeight: 8192 });
  }

  sendHeldPicture() {
    const picture = this.heldPicture;
    this.heldPicture = null;
    if (picture) this.wire.send({ t: 'frame' }, picture);
  }

  // A paste takes Windows' clipboard along: Chromium's holds it before
  // the keys arrive. Alt's combinations are system keys, as on Windows.
  async #input(m) {
    if (this.crashed) return;
    const send = (method, params) => this.cdp.send(method, params).catch(() => {});
    if (m.kind === 'mouse') {
      send('Input.dispatchMouseEvent', {
        type: m.type, x: m.x, y: m.y, button: m.button ?? 'none', clickCount: m.clicks ?? 0, modifiers: m.modifiers,
        deltaX: m.deltaX ?? 0, deltaY: m.deltaY ?? 0,
      });
      return;
    }
    if (typeof m.paste === 'string') await this.env.clipboard(m.paste).catch((e) => this.env.errors.push(String(e)));
    // A character names its own key; a key down or up without a name is
    // named here by its virtual key.
    const key = m.type === 'char' ? m.key : m.key ?? KEY_NAMES[m.vk];
    send('Input.dispatchKeyEvent', {
      type: m.type, modifiers: m.modifiers, windowsVirtualKeyCode: m.vk, nativeVirtualKeyCode: m.vk,
      isSystemKey: !!m.system,
      ...(key === undefined ? {} : { key }),
      ...(m.text === undefined ? {} : { text: m.text, unmodifiedText: m.text }),
    });
  }

  #committed(frame) {
    const url = frame.url + (frame.urlFragment ?? '');
    this.frames.set(frame.id, url);
    if (frame.parentId) return;
    this.mainFrame = frame.id;
    this.wire.send({ t: 'content-loading', url, navigation: this.navigation });
  }

  // A call of the runtime's part in a document: its address is the one the
  // browser gives that document's frame.
  #fromDocument({ name, payload, executionContextId }) {
    if (name !== BINDING) return;
    const frameId = this.contexts.get(executionContextId);
    const url = this.frames.get(frameId) ?? '';
    const top = frameId === this.mainFrame;
    const m = JSON.parse(payload);
    if (m.kind === 'message') {
      this.messages.push({ url, json: m.json, top });
      this.env.changed();
      // A frame's own messages go to its frame object, which this host
      // never asks for.
      if (top && this.settings.IsWebMessageEnabled !== false) {
        this.wire.send({ t: 'message', url, json: m.json, ...(m.text === undefined ? {} : { text: m.text }) });
      }
    } else if (m.kind === 'violation') {
      this.env.violations.push({ url, ...m });
      this.env.changed();
    } else if (m.kind === 'permission') {
      this.#permission(url, m).catch((e) => this.env.errors.push(String(e)));
    } else if (m.kind === 'clipboard') {
      this.#copied();
    } else if (m.kind === 'select') {
      this.#options(m).catch((e) => this.env.errors.push(String(e)));
    }
  }

  // What a document copied goes to Windows' clipboard, in the order copied.
  #copied() {
    this.copying = this.copying.then(async () => {
      const text = await this.env.clipboard();
      this.copies.push(text);
      this.wire.send({ t: 'clipboard', text });
    }).catch((e) => this.env.errors.push(String(e)));
  }

  // A select's options, shown by the runtime; the pick goes back to the
  // document that asked.
  async #options({ request, x, y, width, height, options, current }) {
    const { index } = await this.wire.request({ t: 'select', x, y, width, height, options, current });
    await this.#everyDocument(([r, i]) => window.__webview2Runtime?.picked(r, i), [request, index ?? -1]);
  }

  // A file field's chooser is Windows' own, shown by the runtime; the
  // files chosen are read from their Linux side.
  async #chooseFiles(chooser) {
    const { files } = await this.wire.request({ t: 'file-chooser', multiple: chooser.isMultiple() });
    if (files?.length) await chooser.setFiles(files);
  }

  // Every request of the view's pages, before it leaves: a top-level
  // navigation raises NavigationStarting; what the host's filters match
  // raises WebResourceRequested, and the host's response (when it gives
  // one) answers it; the rest goes to the network.
  async route(route) {
    const request = route.request();
    let frame = null;
    try { frame = request.frame(); } catch { /* a worker's request */ }
    if (frame && frame.page() !== this.current) return route.fallback();
    if (request.isNavigationRequest() && frame === this.current.mainFrame() && !this.#unasked(request.url())) {
      this.navigation = ++this.navigations;
      const { cancel } = await this.wire.request({
        t: 'navigation-starting', url: request.url(), navigation: this.navigation,
        redirected: !!request.redirectedFrom(),
      });
      if (cancel) return route.abort('aborted');
    }
    const context = RESOURCE_CONTEXT[request.resourceType()] ?? CONTEXT_OTHER;
    const url = request.url();
    if (!this.filters.some((f) => f.test.test(url) && (f.context === 0 || f.context === context))) return route.fallback();
    const reply = await this.wire.request({
      t: 'resource', url, method: request.method(), context, headers: await request.allHeaders(),
    }, request.postDataBuffer() ?? undefined);
    if (!reply.status) return route.fallback();
    const headers = {};
    for (const line of (reply.headers ?? '').split(/\r?\n/)) {
      const at = line.indexOf(':');
      if (at > 0) headers[line.slice(0, at).trim()] = line.slice(at + 1).trim();
    }
    return route.fulfill({ status: reply.status, headers, body: reply.body ?? Buffer.alloc(0) });
  }

  // A new window the page opens: NewWindowRequested; handled without a
  // window of the host's, none opens.
  async popup(page) {
    if (page === this.current) return;
    const opener = await page.opener().catch(() => null);
    if (opener !== this.current) return;
    const { handled } = await this.wire.request({ t: 'new-window', url: page.url() });
    if (handled) await page.close().catch(() => {});
  }

  // The test puts a document in the view without the host being asked, as
  // if a navigation had escaped its NavigationStarting handler.
  async openUnasked(url) {
    this.unasked = url;
    await this.current.goto(url);
  }

  #unasked(url) {
    if (url !== this.unasked) return false;
    this.unasked = null;
    return true;
  }

  #crashed() {
    this.crashed = true;
    this.wire.send({ t: 'process-failed', kind: RENDER_PROCESS_EXITED });
    this.env.changed();
  }

  // The test ends the page's renderer.
  crashRenderer() {
    this.cdp.send('Page.crash').catch(() => {});
  }

  // DownloadStarting, then the file saved where the host says (the runtime
  // gives the Windows path and its Linux one) and the state changed.
  async #download(download) {
    const id = ++this.downloads;
    const reply = await this.wire.request({ t: 'download', download: id, url: download.url(), name: download.suggestedFilename() });
    if (reply.cancel) {
      await download.cancel();
      return;
    }
    let state = 'completed';
    try {
      // Written over what the path names, as WebView2 does.
      await download.saveAs(reply.file);
    } catch {
      state = 'interrupted';
    }
    this.wire.send({ t: 'download-state', download: id, state });
  }

  // getUserMedia: PermissionRequested for each kind, with the origin as
  // WebView2 names it, one request after the other; Chromium then decides
  // by what the host allowed (a request the host leaves undecided has
  // nobody to ask: refused).
  #permission(url, m) {
    this.asking = this.asking.then(() => this.#ask(url, m));
    return this.asking;
  }

  async #ask(url, { request, kinds }) {
    const origin = new URL(url).origin;
    for (const kind of kinds) {
      const { state } = await this.wire.request({ t: 'permission', url: origin, kind: PERMISSION_KIND[kind] });
      await this.env.permit(kind, origin, state === PERMISSION_ALLOW);
    }
    await this.#everyDocument((r) => window.__webview2Runtime?.permitted(r), request);
  }
}
