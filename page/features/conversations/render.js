// @ts-check
// The rows of the open room's message list: day separators, the "Nouveaux"
// separator, rows grouped by author and time, locked and refused messages, reply
// references, attachments, reactions and the tool bar. Every text goes in
// as text; links are built only from addresses that parsed as http(s).
// Names stand each in a flex item, a paragraph of its own that nothing in
// them reaches past; names put into a tooltip are isolated, and file names
// show their direction controls as marks (ui/bidi.js).
import { C } from './hub.js';
import { S, userOf } from '../../core/state.js';
import { SERVER } from '../../core/api.js';
import { h, coarse, nodeMakers } from '../../ui/dom.js';
import { icon, iconMaskSheet } from '../../ui/icons.js';
import { chipEl } from '../../ui/chip.js';
import { sameDay, stampLabel, timeFmt, fullFmt, capitalize, fmtSize, saveName } from '../../ui/format.js';
import { isGrouped } from '../../ui/message-plan.js';
import { parseText, memberLookup, mentionsMe as textMentions, isBigEmoji } from '../../ui/markup.js';
import { renderMarkup, fileNameEl, addressEl } from '../../ui/markup-dom.js';
import { bidiName, isolate, fileNameText, addressRuns } from '../../ui/bidi.js';

export const REFUSED_TEXT = 'Message refusé : il ne correspond pas à ce qui a été envoyé.';
export const LOCKED_TEXT = 'Message chiffré : la clé arrive dès qu’un ami se connecte.';
export const LOCKED_TITLE = 'Un ami connecté va te transmettre la clé de ce message.';
export const PLAIN_TITLE = 'Ce message n’est pas chiffré : le serveur peut le lire, ou l’avoir écrit.';
export const PICTURE_MAX = { width: 420, height: 340 };

const IMAGE_TYPES = new Set(['image/png', 'image/jpeg', 'image/gif', 'image/webp', 'image/avif']);
const VIDEO_TYPES = new Set(['video/mp4', 'video/webm', 'video/quicktime']);

// The tool bar: icon, label, action, and what a screen reader hears before
// the author's name; who gets the last two is decided per row.
const TOOLS = /** @type {const} */ ([
  ['smile', 'Réagir', 'react-pick', 'Réagir au message écrit par'],
  ['reply', 'Répondre', 'reply', 'Répondre au message écrit par'],
  ['edit', 'Modifier', 'edit', 'Modifier le message écrit par'],
  ['trash', 'Supprimer', 'delete', 'Supprimer le message écrit par'],
]);

/**
 * An element with a class and a text: the rows' hot path.
 * @param {string} tag
 * @param {string} [cls]
 * @param {string} [text]
 */
function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// The members lookup of the redraw under way (one per redraw), or null.
/** @type {((name: string) => boolean) | null} */
let drawLookup = null;
const lookup = () => drawLookup || memberLookup(S.users.values());

/**
 * Display size of a picture fitted into the picture box, never enlarged.
 * @param {number} width
 * @param {number} height
 */
export function fitBox(width, height) {
  const scale = Math.min(1, PICTURE_MAX.width / width, PICTURE_MAX.height / height);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

/**
 * @param {string} text
 * @param {Element} parent
 */
export function renderText(text, parent) {
  parent.append(...renderMarkup(parseText(text, lookup()), nodeMakers));
}

// Tooltips of stamps, by minute: many messages share one.
/** @type {Map<number, string>} */
const fullTitles = new Map();

/**
 * @param {number} ts
 * @param {boolean} first
 */
function stampEl(ts, first) {
  const minute = Math.floor(ts / 60000);
  let title = fullTitles.get(minute);
  if (title === undefined) {
    if (fullTitles.size > 5000) fullTitles.clear();
    title = capitalize(fullFmt.format(ts));
    fullTitles.set(minute, title);
  }
  const stamp = el('time', 'stamp', first ? stampLabel(ts) : timeFmt.format(ts));
  stamp.setAttribute('datetime', new Date(ts).toISOString());
  stamp.title = title;
  return stamp;
}

/** @param {any} ref */
function replyRefEl(ref) {
  const author = userOf(ref.userId);
  const excerpt = typeof ref.excerpt === 'string' && ref.excerpt
    ? ref.excerpt.replace(/\s+/gu, ' ')
    : (ref.hasAttachment ? 'Pièce jointe' : '');
  return h('button', { type: 'button', class: 'reply-ref', data: { jump: ref.id }, title: 'Voir le message d’origine' },
    chipEl(author),
    h('span', { class: 'who', data: { color: author.color } }, bidiName(author.username)),
    // an address in it reads part after part, as a link does
    h('span', { class: 'excerpt' }, addressRuns(excerpt).map((r) => (typeof r === 'string' ? r : addressEl('span', null, r.address, nodeMakers)))));
}

/** @param {any} message */
function reactionsEl(message) {
  const meId = S.me ? S.me.id : null;
  return h('div', { class: 'reactions' }, (message.reactions || []).map((/** @type {any} */ r) => {
    const names = r.users.map((/** @type {number} */ id) => isolate(userOf(id).username)).join(', ');
    return h('button', {
      type: 'button',
      class: 'reaction',
      'aria-pressed': r.users.includes(meId) ? 'true' : 'false',
      data: { react: r.emoji },
      title: names,
      // the count is in the name, as it is in what the button shows
      'aria-label': `${r.emoji} ${r.users.length} : ${names}`,
    }, r.emoji, h('span', { class: 'n' }, String(r.users.length)));
  }));
}

/**
 * The display of an attachment. Media ask the attachments feature for their
 * address ("attachment:show"); a file card asks it to save the file.
 * @param {any} attachment
 */
export function attachmentEl(attachment) {
  const container = h('div', { class: 'attachment' });
  const mime = typeof attachment.mime === 'string' ? attachment.mime : '';
  const sized = attachment.width && attachment.height ? fitBox(attachment.width, attachment.height) : null;
  /** @type {((url: string) => void) | null} */
  let set = null;
  if (IMAGE_TYPES.has(mime)) {
    const img = h('img', {
      alt: attachment.name ? fileNameText(attachment.name) : '',
      decoding: 'async',
      width: sized && sized.width,
      height: sized && sized.height,
      class: sized ? 'sized' : null,
    });
    img.addEventListener('load', () => C.keepBottom());
    container.append(img);
    // once shown, the picture opens in the viewer: a control of its own
    set = (url) => {
      img.setAttribute('src', url);
      img.dataset.zoom = url;
      img.setAttribute('role', 'button');
      img.tabIndex = 0;
      if (!img.alt) img.setAttribute('aria-label', 'Image');
    };
  } else if (VIDEO_TYPES.has(mime)) {
    const video = h('video', { controls: true, preload: 'metadata', playsinline: true });
    video.addEventListener('loadedmetadata', () => C.keepBottom());
    container.append(video);
    set = (url) => { video.setAttribute('src', url); };
  } else if (mime.startsWith('audio/')) {
    const audio = h('audio', { controls: true, preload: 'none' });
    container.append(audio);
    set = (url) => { audio.setAttribute('src', url); };
  } else {
    container.append(fileCard(attachment));
  }
  if (set) C.ctx.events.emit('attachment:show', { container, attachment, set });
  return container;
}

/** @param {any} attachment */
function fileCard(attachment) {
  const name = typeof attachment.name === 'string' ? attachment.name : '';
  const size = Number(attachment.size) || 0;
  const href = attachment.key ? '#' : `${SERVER}/uploads/${encodeURIComponent(String(attachment.id))}`;
  const card = h('a', { class: 'file-card', href, download: name ? saveName(name) : null },
    icon('file'),
    h('span', null, fileNameEl('span', { class: 'file-name' }, name || 'fichier', nodeMakers), h('span', { class: 'file-size' }, fmtSize(size))));
  if (attachment.key) {
    card.addEventListener('click', (ev) => {
      ev.preventDefault();
      C.ctx.events.emit('attachment:download', { attachment });
    });
  }
  return card;
}

// One tool bar per kind of row and author, made once and copied into each
// row. Its icons are masks drawn by a style sheet rather than drawings of
// their own: a room's rows hold thousands of tool bars, and drawings in each
// made up half of the elements the page builds, lays out and takes down for
// them. Each button's accessible name says whose message it acts on
// without a text of its own: it is made of two hidden texts kept once for
// the whole page, the action's and the author's name.
/** @type {Map<string, HTMLElement>} */
const toolBars = new Map();
/** @type {HTMLElement | null} */
let toolNames = null;
/** @type {Map<number, HTMLElement>} */
const authorNames = new Map();

/**
 * The id of the hidden text holding a member's name, kept up to date.
 * @param {any} author
 */
function authorNameId(author) {
  let name = authorNames.get(author.id);
  if (!name) {
    name = el('span');
    name.id = `tool-author-${author.id}`;
    /** @type {HTMLElement} */ (toolNames).append(name);
    authorNames.set(author.id, name);
  }
  const shown = bidiName(author.username);
  if (name.textContent !== shown) name.textContent = shown;
  return name.id;
}

/**
 * @param {boolean} own
 * @param {boolean} admin
 * @param {any} author
 */
function toolsEl(own, admin, author) {
  const authorId = authorNameId(author);
  const key = `${own}:${admin}:${author.id}`;
  let tools = toolBars.get(key);
  if (!tools) {
    tools = el('div', 'tools');
    for (const [name, label, action] of TOOLS) {
      if (action === 'edit' && !own) continue;
      if (action === 'delete' && !own && !admin) continue;
      tools.append(h('button', {
        type: 'button',
        class: action === 'delete' ? 'icon-btn danger' : 'icon-btn',
        title: label,
        'aria-label': label,
        'aria-labelledby': `tool-${action} ${authorId}`,
        data: { action, icon: name },
      }));
    }
    toolBars.set(key, tools);
  }
  return tools;
}

// The hidden texts of the tool bars' names; the authors' go with the login.
function installToolNames() {
  toolNames = h('div', { id: 'tool-names', hidden: true },
    TOOLS.map(([, , action, said]) => h('span', { id: `tool-${action}` }, said)));
  document.body.append(toolNames);
  C.ctx.session.onEnd(() => {
    for (const name of authorNames.values()) name.remove();
    authorNames.clear();
    toolBars.clear();
  });
}

/**
 * One message row.
 * @param {any} message
 * @param {any} previous the message drawn just before it, or null
 */
function messageEl(message, previous) {
  const first = !isGrouped(message, previous, sameDay);
  const author = userOf(message.userId);
  const me = S.me;
  const own = !!me && message.userId === me.id;
  const text = typeof message.content === 'string' ? message.content : '';
  const cls = ['msg'];
  if (first) cls.push('first');
  if (message.pending) cls.push('pending');
  if (message.reply) cls.push('has-reply');
  if (!own && C.mentionsMe(text)) cls.push('mention');
  const row = el('li', cls.join(' '));
  row.dataset.id = String(message.id);
  if (message.reply) row.append(replyRefEl(message.reply));
  row.append(first ? chipEl(author) : stampEl(message.createdAt, false));

  const body = el('div', 'msg-body');
  if (first) {
    const name = el('span', author.removed ? 'author removed' : 'author', bidiName(author.username));
    name.dataset.color = String(author.color);
    const head = el('div', 'msg-head');
    head.append(name, stampEl(message.createdAt, true));
    body.append(head);
  }
  if (message.invalid) {
    body.append(h('div', { class: 'content locked' }, REFUSED_TEXT));
  } else if (message.locked) {
    body.append(h('div', { class: 'content locked', title: LOCKED_TITLE }, LOCKED_TEXT));
  } else if (text) {
    const content = el('div', isBigEmoji(text) ? 'content big' : 'content');
    // a text reads in the direction of its first letter (a name mentioned
    // or an address aside), as its notification does
    content.dir = 'auto';
    renderText(text, content);
    if (message.editedAt) {
      content.append(h('span', { class: 'edited', title: 'Modifié ' + stampLabel(message.editedAt) }, '(modifié)'));
    }
    if (message.plain) content.append(h('span', { class: 'edited', title: PLAIN_TITLE }, '(non chiffré)'));
    body.append(content);
  }
  if (message.attachment && !message.locked && !message.invalid) body.append(attachmentEl(message.attachment));
  if (message.reactions && message.reactions.length) body.append(reactionsEl(message));
  row.append(body);

  if (!message.pending && !coarse.matches) {
    row.append(toolsEl(own, !!(me && me.isAdmin), author).cloneNode(true));
  }
  return row;
}

// Where the reactions stand in a row's signature (see rowSig).
const REACTIONS_AT = 7;

/**
 * A row, built; or, when only its reactions changed, the kept row with its
 * reactions row replaced (a picture in it stays as it is).
 * @param {import('../../ui/message-plan.js').PlanRow<any>} r
 * @param {import('../../ui/keyed-list.js').KeptChild | null} [old]
 */
function rowEl(r, old = null) {
  if (old && r.kind === 'msg' && onlyReactionsDiffer(old.sig, rowSig(r))) {
    const body = old.el.querySelector(':scope > .msg-body');
    if (body) {
      const was = body.querySelector(':scope > .reactions');
      if (was) was.remove();
      if (r.message.reactions && r.message.reactions.length) body.append(reactionsEl(r.message));
      return /** @type {HTMLElement} */ (old.el);
    }
  }
  if (r.kind !== 'msg') {
    const sep = el('li', r.kind === 'day' ? 'day' : 'new-marker', r.label);
    sep.setAttribute('role', 'separator');
    return sep;
  }
  return messageEl(r.message, r.previous);
}

/**
 * What a row shows beyond what the whole list shares (the day, the user,
 * the members' names, the kind of pointer: see the list's own key): a row
 * whose values are unchanged is the row that would be drawn again. Opening
 * a message and marking a replay change its fields in place, so they are
 * read one by one; edits and reactions bring new objects.
 * @param {import('../../ui/message-plan.js').PlanRow<any>} r
 * @returns {readonly unknown[]}
 */
function rowSig(r) {
  if (r.kind !== 'msg') {
    SEPARATOR_SIG[0] = r.kind;
    SEPARATOR_SIG[1] = r.label;
    return SEPARATOR_SIG;
  }
  const m = r.message;
  const ref = m.reply;
  const s = ROW_SIG;
  s[0] = m;
  s[1] = r.first;
  s[2] = m.content;
  s[3] = m.locked;
  s[4] = m.invalid;
  s[5] = m.plain;
  s[6] = m.editedAt;
  s[REACTIONS_AT] = m.reactions;
  s[8] = m.attachment;
  s[9] = m.pending;
  s[10] = userOf(m.userId).color;
  s[11] = ref;
  s[12] = ref && ref.userId;
  s[13] = ref && ref.excerpt;
  s[14] = ref && ref.hasAttachment;
  s[15] = ref && userOf(ref.userId).color;
  return s;
}
// Filled again for every row (the list keeps a copy of those it draws).
const ROW_SIG = new Array(16);
const SEPARATOR_SIG = new Array(2);

/**
 * @param {readonly unknown[]} a
 * @param {readonly unknown[]} b
 */
function onlyReactionsDiffer(a, b) {
  if (a.length !== b.length || a.length <= REACTIONS_AT) return false;
  for (let i = 0; i < a.length; i++) if (i !== REACTIONS_AT && !Object.is(a[i], b[i])) return false;
  return true;
}

export function installRender() {
  installToolNames();
  document.adoptedStyleSheets = [...document.adoptedStyleSheets, iconMaskSheet(TOOLS.map(([name]) => name))];
  C.reactionsEl = reactionsEl;
  C.mentionsMe = (text) => textMentions(text, S.me ? S.me.username : null);
  C.rowSig = rowSig;
  // Rows are drawn in batches: one members lookup per batch.
  C.drawRows = (draw) => {
    drawLookup = memberLookup(S.users.values());
    try {
      return draw(rowEl);
    } finally {
      drawLookup = null;
    }
  };
}
