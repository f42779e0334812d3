// Types of the shipped crypto module (dist/crypto.js), which the page
// imports as "/crypto.js".
export interface Binding { channelId: number; keyId?: string; userId: number }
export interface Sealed { k: string; iv: string; [field: string]: any }
export function b64(data: ArrayBuffer | Uint8Array): string;
export function unb64(value: string): Uint8Array;
export function newSalt(): string;
export function fromPassword(password: string, salt: string): Promise<{ auth: string; lock: CryptoKey }>;
export function newIdentity(lock: CryptoKey): Promise<{ publicKey: string; privateKey: string; priv: CryptoKey }>;
export function openIdentity(lock: CryptoKey, sealed: string): Promise<CryptoKey>;
export function newChannelKey(): Uint8Array;
export function keyIdFor(raw: Uint8Array): Promise<string>;
export function importKey(raw: Uint8Array): Promise<CryptoKey>;
export function wrapKey(raw: Uint8Array, publicKey: string, binding: Binding): Promise<string>;
export function unwrapKeyRaw(envelope: string, priv: CryptoKey, binding: Binding): Promise<Uint8Array>;
export function encryptMessage(key: CryptoKey, keyId: string, payload: any, binding: Binding): Promise<Sealed>;
export function decryptMessage(key: CryptoKey, enc: Sealed, binding: Binding): Promise<any>;
export function encryptFile(bytes: Uint8Array): Promise<any>;
export function decryptFile(data: Uint8Array, k: string, iv: string): Promise<Uint8Array>;
export function safetyCode(keyA: string, keyB: string): Promise<string>;
