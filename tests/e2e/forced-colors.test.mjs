// The page under forced colours (Windows' High Contrast, emulated in
// Chromium), in the light and the dark theme: the engine then draws every
// colour in the few colours of the system's theme and drops shadows, so
// what the page tells by colour or by a shadow alone must be told another
// way. Every focused control shows a ring, what is hidden at rest stays
// hidden, and selection and presence show without colour. Where the colour
// is what is shown (the colour choices, a member's colour on their chip),
// it stays. WebKitGTK has no forced colours (its media query always reads
// "none"), so this file runs in Chromium only.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { livedIn, row } from './a11y-support.mjs';
import { tabRound, unseen } from './focus-support.mjs';

const LIMIT = 120_000;
const SCHEMES = ['light', 'dark'];
let world;

before(async () => {
  world = await livedIn({ viewport: { width: 1280, height: 800 } });
  const { page, projets, general, chloe, said } = world;
  // a room read, and a member gone offline, beside the open room and those
  // online
  for (const id of [projets.id, general.id]) {
    await page.evaluate((c) => window.__c.ctx.events.emit('room:open', { channelId: c }), id);
    await page.waitForFunction((c) => window.__c.S.current === c && window.__c.getBox(c).loaded, id);
  }
  // alice's own reaction beside bruno's
  await page.evaluate((id) => document.querySelector(`#messages .msg[data-id="${id}"] [data-react="👍"]`).click(), said.chloe.id);
  await page.waitForFunction((id) => document.querySelector(`#messages .msg[data-id="${id}"] [data-react="👍"]`).getAttribute('aria-pressed') === 'true', said.chloe.id);
  chloe.close();
  await page.waitForFunction((c) => document.querySelector(`#members .member[data-user="${c}"] .chip[data-presence="off"]`), chloe.id);
});
after(() => world?.w.close());

const forced = (page, colorScheme, on = true) => page.emulateMedia({ colorScheme, forcedColors: on ? 'active' : 'none' });

// What an element (or its pseudo-element) draws, colour by colour: each
// border side, the outline, the fill (a see-through one, or one of the
// page's own background, draws nothing), and whether its text shows. Under forced colours these colours are the
// system's few, so two looks that differ here differ in a border, a ring,
// a fill or text, never in a hue.
const looks = (page, selector, pseudo = null) => page.evaluate(([s, p]) => {
  const el = document.querySelector(s);
  if (!el) throw new Error(`no ${s}`);
  const cs = getComputedStyle(el, p);
  const alpha = (c) => {
    if (c === 'transparent') return 0;
    const m = /rgba\([^)]*,\s*([\d.]+)\)/.exec(c);
    return m ? parseFloat(m[1]) : 1;
  };
  const edge = (style, width, color) => (style !== 'none' && style !== 'hidden' && parseFloat(width) > 0 && alpha(color) > 0
    ? `${width} ${style} ${color}` : '-');
  const hidden = cs.visibility === 'hidden' || cs.display === 'none' || cs.opacity === '0';
  return {
    border: hidden ? '-' : ['Top', 'Right', 'Bottom', 'Left'].map((d) => edge(cs[`border${d}Style`], cs[`border${d}Width`], cs[`border${d}Color`])).join(' '),
    outline: hidden ? '-' : edge(cs.outlineStyle, cs.outlineWidth, cs.outlineColor),
    fill: !hidden && alpha(cs.backgroundColor) >= 0.5 && (!p || cs.content !== 'none')
      && cs.backgroundColor !== getComputedStyle(document.body).backgroundColor ? cs.backgroundColor : '-',
    text: !hidden && alpha(cs.color) > 0,
  };
}, [selector, pseudo]);

const NOTHING = { border: '- - - -', outline: '-', fill: '-' };
const draws = async (page, selector, pseudo) => {
  const { border, outline, fill } = await looks(page, selector, pseudo);
  return { border, outline, fill };
};

for (const scheme of SCHEMES) {
  test(`forced colours, ${scheme}: every Tab stop round the page and the settings draws an outline`, { timeout: LIMIT }, async () => {
    const { page } = world;
    await forced(page, scheme);
    try {
      await page.evaluate(() => document.getElementById('new-channel').focus());
      assert.deepEqual(unseen(await tabRound(page, { outline: true })), []);
      await page.evaluate(() => document.getElementById('open-settings').focus());
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.getElementById('settings-dialog').open);
      assert.deepEqual(unseen(await tabRound(page, { outline: true })), []);
    } finally {
      await page.evaluate(() => document.getElementById('settings-dialog').close());
      await forced(page, scheme, false);
    }
  });
}

test('a row at rest draws no tool bar and no time, in either look; focused, its tools draw their icons', { timeout: LIMIT }, async () => {
  const { page, said } = world;
  // a continuing row (its time in the gutter), whose tools alice, an
  // administrator, gets all but « Modifier »
  const id = said.picture.id;
  const sel = `#messages .msg[data-id="${id}"]`;
  assert.equal(await row(page, id).evaluate((el) => el.classList.contains('first')), false);
  for (const scheme of SCHEMES) {
    for (const on of [false, true]) {
      await forced(page, scheme, on);
      const mode = `${scheme}${on ? ', forced' : ''}`;
      await page.mouse.move(0, 0);
      await page.evaluate(() => document.getElementById('input').focus());
      assert.deepEqual(await draws(page, `${sel} .tools`), NOTHING, `tool bar at rest, ${mode}`);
      for (const action of ['react-pick', 'reply', 'delete']) {
        const button = `${sel} [data-action="${action}"]`;
        assert.deepEqual([await draws(page, button), await draws(page, button, '::before')], [NOTHING, NOTHING], `${action} at rest, ${mode}`);
      }
      assert.equal((await looks(page, `${sel} > .stamp`)).text, false, `time at rest, ${mode}`);

      await page.evaluate((s) => document.querySelector(`${s} [data-action="reply"]`).focus(), sel);
      const bar = await looks(page, `${sel} .tools`);
      assert.notEqual(bar.border, NOTHING.border, `tool bar shown, ${mode}`);
      const barFill = await page.evaluate((s) => getComputedStyle(document.querySelector(`${s} .tools`)).backgroundColor, sel);
      for (const action of ['react-pick', 'delete']) {
        const icon = await page.evaluate(([s, a]) => getComputedStyle(document.querySelector(`${s} [data-action="${a}"]`), '::before').backgroundColor, [sel, action]);
        assert.notEqual(icon, barFill, `${action}'s icon drawn on its bar, ${mode}`);
      }
      assert.equal((await looks(page, `${sel} > .stamp`)).text, true, `time shown, ${mode}`);
    }
  }
  await forced(page, 'light', false);
});

test('forced colours: the open room, the chosen colour, an own reaction, the chosen suggestion, a mention, presence, who speaks and a hidden spoiler show without colour', { timeout: LIMIT }, async () => {
  const { page, said, general, projets, bruno, chloe } = world;
  await page.evaluate(() => document.getElementById('input').focus());
  await page.keyboard.type('@');
  await page.waitForFunction(() => document.querySelectorAll('#mention-list .mention-opt').length > 1);
  const msg = (id) => `#messages .msg[data-id="${id}"]`;
  // two people of a voice room, one of them speaking (as the voice panel
  // draws them)
  await page.evaluate(() => {
    const ul = document.createElement('ul');
    ul.className = 'voice-people';
    ul.id = 'test-voice-people';
    ul.innerHTML = '<li class="voice-person speaking"><span class="chip">a</span></li><li class="voice-person"><span class="chip">b</span></li>';
    document.getElementById('voice-channels').append(ul);
  });
  const pairs = [
    ['the open room', `#channels [data-channel="${general.id}"]`, `#channels [data-channel="${projets.id}"]`],
    ['an own reaction', `${msg(said.chloe.id)} [data-react="👍"]`, `${msg(said.chloe.id)} [data-react="🎉"]`],
    ['the chosen suggestion', '#mention-list .mention-opt[aria-selected="true"]', '#mention-list .mention-opt[aria-selected="false"]'],
    ['a message that mentions me', msg(said.mention.id), msg(said.chloe.id)],
    ['someone online', `#members .member[data-user="${bruno.id}"] .chip`, `#members .member[data-user="${chloe.id}"] .chip`, '::after'],
    ['someone speaking', '#test-voice-people .speaking .chip', '#test-voice-people :not(.speaking) .chip'],
  ];
  try {
    for (const scheme of SCHEMES) {
      await forced(page, scheme);
      for (const [what, one, other, pseudo] of pairs) {
        assert.notDeepEqual(await draws(page, one, pseudo), await draws(page, other, pseudo), `${what}, ${scheme}`);
      }
      // a hidden spoiler shows where it stands
      assert.notDeepEqual(await draws(page, `${msg(said.mention.id)} .spoiler`), NOTHING, `a spoiler, ${scheme}`);
    }
    await page.keyboard.press('Escape');
    await page.evaluate(() => { document.getElementById('input').value = ''; });
    await page.evaluate(() => document.getElementById('open-settings').click());
    await page.waitForFunction(() => document.getElementById('settings-dialog').open);
    for (const scheme of SCHEMES) {
      await forced(page, scheme);
      assert.notDeepEqual(await draws(page, '#color-picker [aria-checked="true"]'), await draws(page, '#color-picker [aria-checked="false"]'), `the chosen colour, ${scheme}`);
    }
  } finally {
    await page.evaluate(() => {
      document.getElementById('test-voice-people').remove();
      document.getElementById('settings-dialog').close();
    });
    await forced(page, 'light', false);
  }
});

test('forced colours: the eight colour choices keep their colours, each in a border, the chosen one ringed; members’ chips keep theirs', { timeout: LIMIT }, async () => {
  const { page } = world;
  await page.evaluate(() => document.getElementById('open-settings').click());
  await page.waitForFunction(() => document.getElementById('settings-dialog').open);
  // a chip's fill and its border; the choices' rings
  const picker = () => page.evaluate(() => {
    const canvas = getComputedStyle(document.body).backgroundColor;
    const text = getComputedStyle(document.body).color;
    return {
      canvas,
      text,
      chips: [...document.querySelectorAll('#color-picker [role="radio"] .chip')].map((c) => {
        const cs = getComputedStyle(c);
        return { fill: cs.backgroundColor, border: `${cs.borderTopWidth} ${cs.borderTopStyle} ${cs.borderTopColor}` };
      }),
      members: [...document.querySelectorAll('#members .member .chip')].map((c) => [c.dataset.color, getComputedStyle(c).backgroundColor]),
    };
  });
  try {
    for (const scheme of SCHEMES) {
      await forced(page, scheme);
      const { canvas, text, chips, members } = await picker();
      assert.equal(chips.length, 8, scheme);
      const fills = new Set(chips.map((c) => c.fill));
      assert.equal(fills.size, 8, `eight different colours, ${scheme}: ${[...fills]}`);
      assert.ok(!fills.has(canvas), `no choice drawn in the background's colour, ${scheme}`);
      assert.deepEqual(new Set(chips.map((c) => c.border)), new Set([`1px solid ${text}`]), `each choice in a border of the text's colour, ${scheme}`);
      // members of different colours keep different chips
      const byColor = new Map(members);
      assert.ok(byColor.size > 1, 'members of several colours');
      assert.equal(new Set(byColor.values()).size, byColor.size, `members' colours, ${scheme}`);

      // the chosen one, then each other choice chosen in turn: one ring
      // each time, on the chosen one
      for (const n of [0, 5]) {
        await page.evaluate((k) => document.querySelector(`#color-picker [data-pick="${k}"]`).click(), n);
        await page.waitForFunction((k) => document.querySelector(`#color-picker [data-pick="${k}"]`).getAttribute('aria-checked') === 'true', n);
        const rings = [];
        for (let k = 0; k < 8; k++) rings.push(JSON.stringify(await draws(page, `#color-picker [data-pick="${k}"]`)));
        const others = new Set(rings.filter((_, k) => k !== n));
        assert.equal(others.size, 1, `the choices not chosen all look alike, ${scheme}`);
        assert.ok(!others.has(rings[n]), `colour ${n} chosen is ringed, ${scheme}`);
      }
    }
  } finally {
    await page.evaluate(() => document.getElementById('settings-dialog').close());
    await forced(page, 'light', false);
  }
});
