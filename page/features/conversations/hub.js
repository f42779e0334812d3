// @ts-check
// The conversation files call each other through this one object: each
// file's install fills in its own functions, so the files import none of
// each other and the calls between them (the scroll listener asks history
// for a page, history draws the list, drawing keeps the bottom) form no
// import cycle. Nothing here runs before index.js has installed every file.

/** @param {string} name */
const unset = (name) => () => { throw new Error(`conversations: ${name} used before install`); };

export const C = {
  /** @type {import('../../core/ctx.js').Ctx} */
  ctx: /** @type {any} */ (null),
  // scroll.js: the view rests at its bottom and follows new content.
  // Written only by the scroll listener and scrollToBottom.
  stick: true,
  /** @type {() => boolean} */ nearBottom: unset('nearBottom'),
  /** @type {() => void} */ scrollToBottom: unset('scrollToBottom'),
  /** @type {() => void} */ keepBottom: unset('keepBottom'),
  /** @type {() => void} */ markReadSoon: unset('markReadSoon'),
  /** @type {() => void} */ markRead: unset('markRead'),
  /** @type {(id: number) => void} */ jumpTo: unset('jumpTo'),
  /** @type {() => void} */ showJump: unset('showJump'),
  // Runs a change of the list, or of what stands above it, keeping the
  // reader's place (at the bottom when the view rests there).
  /** @type {(change: () => void) => void} */ holdPlace: unset('holdPlace'),
  // render.js: rows, and what a row shows (a row whose values are
  // unchanged needs no drawing again)
  /** @type {(row: import('../../ui/message-plan.js').PlanRow<any>) => readonly unknown[]} */ rowSig: unset('rowSig'),
  /** @type {<T>(work: (draw: (row: import('../../ui/message-plan.js').PlanRow<any>, old: import('../../ui/keyed-list.js').KeptChild | null) => Element) => T) => T} */
  drawRows: unset('drawRows'),
  /** @type {(message: any) => HTMLElement} */ reactionsEl: unset('reactionsEl'),
  /** @type {(text: string) => boolean} */ mentionsMe: unset('mentionsMe'),
  // message-list.js
  /** @type {() => void} */ renderMessages: unset('renderMessages'),
  /** @type {(message: any) => void} */ appendMessage: unset('appendMessage'),
  /** @type {() => void} */ rerenderKeepingScroll: unset('rerenderKeepingScroll'),
  /** @type {() => void} */ showRoom: unset('showRoom'),
  /** @type {() => void} */ clearList: unset('clearList'),
  /** @type {() => boolean} */ listComplete: unset('listComplete'),
  // history.js
  /** @type {(id: number, older?: boolean) => Promise<void>} */ loadHistory: unset('loadHistory'),
  /** @type {() => void} */ renderHistoryState: unset('renderHistoryState'),
  // rooms.js
  /** @type {(id: any, options?: { force?: boolean }) => void} */ openChannel: unset('openChannel'),
  /** @type {(userId: number) => void} */ openDm: unset('openDm'),
  /** @type {() => void} */ renderChannels: unset('renderChannels'),
  /** @type {() => void} */ renderDms: unset('renderDms'),
  /** @type {() => void} */ updateTitle: unset('updateTitle'),
  // people.js
  /** @type {() => void} */ renderHeader: unset('renderHeader'),
  /** @type {() => void} */ clearHeader: unset('clearHeader'),
  /** @type {() => void} */ renderMembers: unset('renderMembers'),
  /** @type {() => void} */ renderMe: unset('renderMe'),
  /** @type {() => void} */ renderTyping: unset('renderTyping'),
};
