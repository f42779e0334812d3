// The generated config module ("/config.js"): the chat server's origin and
// whether start at login is switched on at the first run, and the desktop
// the build is for ("linux" or "windows").
export const SERVER: string;
export const AUTOSTART_AT_FIRST_RUN: boolean;
export const PLATFORM: string | undefined;
