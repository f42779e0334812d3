export const CRYPTO_READY = true;
