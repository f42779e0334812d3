// The relay's wire to the relaying runtime inside a Windows program: one
// JSON object a line; a message whose `bytes` is set is followed at once
// by that many raw bytes (response and request bodies). Each side numbers
// the requests it makes (`id`) and the other answers each one once:
// the runtime with { t: 'reply', id, ... }, the relay with { t: 'done', id, ... }.
// `side` is 'relay' or 'runtime' (the tests play the runtime).

// OSTREL_RELAY_LOG=1 prints every message (without its bytes) on standard
// error.
const trace = process.env.OSTREL_RELAY_LOG
  ? (way, m) => process.stderr.write(`relay ${way} ${JSON.stringify(m).slice(0, 300)}\n`) : () => {};

export class Wire {
  constructor(socket, onMessage, side = 'relay') {
    this.answers = side === 'relay' ? 'reply' : 'done';
    this.answering = side === 'relay' ? 'done' : 'reply';
    this.socket = socket;
    this.onMessage = onMessage;
    this.buffer = Buffer.alloc(0);
    this.pending = new Map();
    this.nextId = 1;
    this.closed = false;
    socket.on('data', (chunk) => this.#read(chunk));
    socket.on('close', () => {
      this.closed = true;
      for (const { reject } of this.pending.values()) reject(new Error('the runtime is gone'));
      this.pending.clear();
    });
    socket.on('error', () => {});
  }

  #read(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    for (;;) {
      const end = this.buffer.indexOf(10);
      if (end < 0) return;
      const message = JSON.parse(this.buffer.subarray(0, end).toString('utf8'));
      const bytes = message.bytes ?? 0;
      if (this.buffer.length < end + 1 + bytes) return;
      trace('<', message);
      if (bytes) message.body = Buffer.from(this.buffer.subarray(end + 1, end + 1 + bytes));
      this.buffer = this.buffer.subarray(end + 1 + bytes);
      if (message.t === this.answers) {
        const waiting = this.pending.get(message.id);
        this.pending.delete(message.id);
        waiting?.resolve(message);
      } else {
        this.onMessage(message);
      }
    }
  }

  send(message, body) {
    if (this.closed) return;
    const head = body ? { ...message, bytes: body.length } : message;
    trace('>', head);
    this.socket.write(`${JSON.stringify(head)}\n`);
    if (body?.length) this.socket.write(body);
  }

  // Asks the runtime and resolves with its reply.
  request(message, body) {
    if (this.closed) return Promise.reject(new Error('the runtime is gone'));
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.send({ ...message, id }, body);
    });
  }

  // Answers the other side's request `to`.
  answer(to, fields = {}, body) {
    this.send({ ...fields, t: this.answering, id: to.id }, body);
  }

  close() {
    this.socket.end();
  }
}
