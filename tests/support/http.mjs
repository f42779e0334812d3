// One request to the test chat server's HTTP API, as a client makes it: a
// JSON body (or raw bytes), the login token as a bearer token, and extra
// headers. Yields the status, the body as bytes and as text, the body read
// as JSON where it is JSON (else null), and the response headers.
/**
 * @param {string} base the server's address
 * @param {string} method
 * @param {string} path
 * @param {{ token?: string, body?: unknown, raw?: BodyInit, headers?: Record<string, string> }} [options]
 */
export async function apiRequest(base, method, path, { token, body, raw, headers = {} } = {}) {
  const res = await fetch(base + path, {
    method,
    headers: {
      ...(body ? { 'content-type': 'application/json' } : {}),
      ...(token ? { authorization: `Bearer ${token}` } : {}),
      ...headers,
    },
    body: raw ?? (body ? JSON.stringify(body) : undefined),
  });
  const buf = Buffer.from(await res.arrayBuffer());
  const text = new TextDecoder().decode(buf);
  let json = null;
  try { json = JSON.parse(text); } catch { /* not JSON */ }
  return { status: res.status, json, buf, text, headers: res.headers };
}
