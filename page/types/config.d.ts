// The generated config module ("/config.js"): the chat server's origin.
export const SERVER: string;
