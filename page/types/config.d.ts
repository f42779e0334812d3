// The generated config module ("/config.js"): the chat server's origin and
// whether start at login is switched on at the first run.
export const SERVER: string;
export const AUTOSTART_AT_FIRST_RUN: boolean;
