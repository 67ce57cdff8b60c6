// A minimal client of the engine's remote-debugging endpoint: finding the application's page
// and speaking the DevTools protocol to it over one WebSocket.
import { setTimeout as sleep } from 'node:timers/promises';
import WebSocket from 'ws';

/** The application's page on the endpoint at `port` once it shows our own origin. */
export async function findPage(port, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  let last = 'no answer';
  while (Date.now() < deadline) {
    try {
      const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
      const page = targets.find((t) => t.type === 'page' && t.url.startsWith('app://main/'));
      if (page) return page;
      last = JSON.stringify(targets.map((t) => t.url));
    } catch (error) {
      last = String(error);
    }
    await sleep(250);
  }
  throw new Error(`no page of app://main on port ${port} within ${timeoutMs} ms (last: ${last})`);
}

export class DevTools {
  static async connect(url) {
    const socket = new WebSocket(url, { perMessageDeflate: false });
    await new Promise((resolve, reject) => {
      socket.once('open', resolve);
      socket.once('error', reject);
    });
    return new DevTools(socket);
  }

  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.pending = new Map();
    this.waiters = [];
    this.listeners = new Map();
    socket.on('message', (data) => {
      const message = JSON.parse(String(data));
      if (message.id !== undefined) {
        const call = this.pending.get(message.id);
        this.pending.delete(message.id);
        if (message.error) call?.reject(new Error(`${call.method}: ${message.error.message}`));
        else call?.resolve(message.result);
        return;
      }
      for (const listener of this.listeners.get(message.method) ?? []) listener(message.params);
      this.waiters = this.waiters.filter(
        (w) => w.method !== message.method || (w.resolve(message.params), false),
      );
    });
    socket.on('close', () => {
      for (const call of this.pending.values()) call.reject(new Error(`${call.method}: closed`));
      this.pending.clear();
    });
  }

  send(method, params = {}) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { method, resolve, reject });
      this.socket.send(JSON.stringify({ id, method, params }));
    });
  }

  /** The next event of `method`. */
  next(method) {
    return new Promise((resolve) => this.waiters.push({ method, resolve }));
  }

  /** Calls `listener` with the parameters of every event of `method`. */
  on(method, listener) {
    this.listeners.set(method, [...(this.listeners.get(method) ?? []), listener]);
  }

  /** Evaluates an expression in the page; resolves with its (awaited) value. */
  async evaluate(expression) {
    const { result, exceptionDetails } = await this.send('Runtime.evaluate', {
      expression,
      awaitPromise: true,
      returnByValue: true,
    });
    if (exceptionDetails) {
      throw new Error(
        `in page: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`,
      );
    }
    return result.value;
  }

  close() {
    this.socket.close();
  }
}
