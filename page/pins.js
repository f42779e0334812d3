// Pins of the other members' public keys, verification by safety code.
// (First cut: the exported names are final, the bodies are being filled in.)

export async function checkPins() {}
export function isVerified(u) { void u; return false; }
export function renderVerifyButton() {}
export async function openVerify() {}
export async function setVerified(on) { void on; }
export function updateTrust(change) { void change; return Promise.resolve(); }
