// @ts-check
// A picture pasted where the paste event shows nothing of the clipboard.
// WebKitGTK hands the event no files and no types at all (text included):
// the picture is then read from the clipboard itself, which the engine
// allows only while it handles a paste the user made.

/**
 * The clipboard's picture as a file, or null when it holds none, holds
 * text beside it (that text is what the paste inserted), or cannot be read.
 * @returns {Promise<File | null>}
 */
export async function clipboardPicture() {
  const clipboard = navigator.clipboard;
  if (!clipboard || typeof clipboard.read !== 'function') return null;
  try {
    for (const item of await clipboard.read()) {
      if (item.types.includes('text/plain')) continue;
      const type = item.types.find((t) => /^image\/[\w.+-]+$/.test(t));
      if (!type) continue;
      const blob = await item.getType(type);
      return new File([blob], `image.${type.slice(6).split('+')[0]}`, { type });
    }
  } catch {
    // Refused or gone meanwhile: nothing to attach.
  }
  return null;
}
