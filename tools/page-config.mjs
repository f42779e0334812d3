// The page's configuration module ("/config.js"), generated for each build:
// the chat server's origin, the desktop it is built for, and whether the program switches start at login
// on by itself at its first run (release builds do; the local demo's builds
// made by tools/run.sh do not, so that a development build folder is not
// started at every login).

// A CMake-style yes or no: on/off, 1/0, true/false, yes/no, any case.
export function parseSwitch(raw, name) {
  const v = String(raw).trim().toLowerCase();
  if (['on', '1', 'true', 'yes'].includes(v)) return true;
  if (['off', '0', 'false', 'no'].includes(v)) return false;
  throw new Error(`${name} must be ON or OFF: ${raw}`);
}

// `platform`: the desktop the build is for ("linux" or "windows"), named by
// the page's texts; left out when not given (a test page).
export function configModule({ server, autostartAtFirstRun = true, platform }) {
  return `export const SERVER = ${JSON.stringify(server)};\n` +
    `export const AUTOSTART_AT_FIRST_RUN = ${autostartAtFirstRun ? 'true' : 'false'};\n` +
    (platform ? `export const PLATFORM = ${JSON.stringify(platform)};\n` : '');
}
