// Hooks into sections that are not part of this build yet: conversation
// handlers, rendering, voice, notifications and administration. Each hook
// does nothing until its section installs the real function with
// provide(name, fn), or replaces the export here.
const impl = Object.create(null);

export function provide(name, fn) {
  if (typeof fn !== 'function') throw new TypeError(`hook ${name} needs a function`);
  impl[name] = fn;
}

function hook(name) {
  return (...args) => (impl[name] ? impl[name](...args) : undefined);
}

// Conversation events from the server.
export const onMessage = hook('onMessage');
export const onEdit = hook('onEdit');
export const onDelete = hook('onDelete');
export const onReactions = hook('onReactions');
export const onTyping = hook('onTyping');
export const onPresence = hook('onPresence');
export const onRead = hook('onRead');
export const onChannel = hook('onChannel');
export const onChannelDelete = hook('onChannelDelete');
export const onUser = hook('onUser');

// Rendering and the open room.
export const renderMe = hook('renderMe');
export const renderMembers = hook('renderMembers');
export const openChannel = hook('openChannel');
export const markReadSoon = hook('markReadSoon');
export const rerenderKeepingScroll = hook('rerenderKeepingScroll');
export const autosize = hook('autosize');
export const updateSendState = hook('updateSendState');
// Revokes every decrypted attachment's local address and empties the cache.
export const dropAttachments = hook('dropAttachments');

// Voice rooms.
export const onVoice = hook('onVoice');
export const onVoiceJoined = hook('onVoiceJoined');
export const onVoiceSignal = hook('onVoiceSignal');
export const onVoiceEnded = hook('onVoiceEnded');
export const suspendVoice = hook('suspendVoice');
export const cleanupVoice = hook('cleanupVoice');
export const resumeVoice = hook('resumeVoice');
export const leaveVoice = hook('leaveVoice');

// Administration and notifications.
export const setupAdmin = hook('setupAdmin');
export const syncPush = hook('syncPush');
