// The generated config module ("/config.js"): the chat server's origin and
// the desktop the build is for ("linux" or "windows").
export const SERVER: string;
export const PLATFORM: string | undefined;
