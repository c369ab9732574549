// SPDX-License-Identifier: GPL-3.0-or-later
// The page's serial line: the Web Serial port the user chose, as the core's
// serial seam uses it (src/link/serial_web.cpp). Bytes that arrive are kept
// until the core takes them; its reads never wait longer than it asks.

// Where the line stands for the core: an open() result.
const kOpened = 0;
const kNoPort = 1;
const kBusy = 2;
const kOtherFailure = 3;

export class SerialLine {
  constructor(serial) {
    this.serial = serial;
    this.port = null;       // the chosen port
    this.portInfo = null;   // its USB ids, to find it again once it comes back
    this.reader = null;
    this.writer = null;
    this.chunks = [];       // arrived, not yet taken
    this.gone = false;      // the device went away while open
    this.wake = null;       // resolves a waiting awaitInput()
    this.reading = null;    // the read loop's promise
    this.timeUp = new MessageChannel();  // ends an awaitInput() whose time is up
    this.timeUp.port1.onmessage = () => this.notify();
    serial.addEventListener('disconnect', (event) => {
      if (event.target === this.port) this.markGone();
    });
  }

  // The browser's port chooser; false when the user chose none.
  async choose() {
    try {
      this.port = await this.serial.requestPort();
    } catch (error) {
      return false;
    }
    this.portInfo = this.port.getInfo();
    return true;
  }

  get chosen() { return this.port !== null; }

  // A device that restarts (a firmware update) comes back as a new port of
  // the same USB ids, which the page may use without asking again.
  async findPort() {
    const ports = await this.serial.getPorts();
    if (ports.includes(this.port)) return this.port;
    const ids = this.portInfo || {};
    const same = ports.find((port) => {
      const info = port.getInfo();
      return info.usbVendorId === ids.usbVendorId && info.usbProductId === ids.usbProductId;
    });
    return same || null;
  }

  async open(baud) {
    if (this.port === null) return kNoPort;
    const port = await this.findPort();
    if (port === null) return kNoPort;
    this.port = port;
    try {
      await port.open({ baudRate: baud, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' });
    } catch (error) {
      if (error && error.name === 'InvalidStateError') return kBusy;
      if (error && error.name === 'NotFoundError') return kNoPort;
      return kOtherFailure;
    }
    this.chunks = [];
    this.gone = false;
    this.writer = port.writable.getWriter();
    this.reader = port.readable.getReader();
    this.reading = this.readLoop(this.reader);
    return kOpened;
  }

  async readLoop(reader) {
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        if (value && value.length > 0) {
          this.chunks.push(value);
          this.notify();
        }
      }
    } catch (error) {
      // A read that fails is a device that went away (or a port being closed).
    }
    if (this.reader === reader) this.markGone();
  }

  markGone() {
    this.gone = true;
    this.notify();
  }

  notify() {
    if (this.wake !== null) {
      const wake = this.wake;
      this.wake = null;
      wake();
    }
  }

  async close() {
    const reader = this.reader;
    const writer = this.writer;
    this.reader = null;
    this.writer = null;
    try {
      if (reader !== null) {
        await reader.cancel();
        reader.releaseLock();
      }
      if (this.reading !== null) await this.reading;
      if (writer !== null) writer.releaseLock();
      await this.port.close();
    } catch (error) {
      // Closing a port whose device has gone fails; it is closed all the same.
    }
    this.reading = null;
    this.chunks = [];
  }

  // The count written, or -1 when the device has gone.
  async write(bytes) {
    if (this.writer === null || this.gone) return -1;
    try {
      await this.writer.write(bytes);
    } catch (error) {
      this.markGone();
      return -1;
    }
    return bytes.length;
  }

  // Up to max bytes that have arrived (maybe none); null once nothing is left
  // and the device has gone.
  take(max) {
    if (this.chunks.length === 0) return this.gone ? null : new Uint8Array(0);
    let first = this.chunks[0];
    if (first.length <= max) {
      this.chunks.shift();
      if (first.length === max || this.chunks.length === 0) return first;
      // Join what follows while it fits.
      const out = new Uint8Array(max);
      out.set(first, 0);
      let used = first.length;
      while (this.chunks.length > 0 && used < max) {
        const next = this.chunks[0];
        const count = Math.min(next.length, max - used);
        out.set(next.subarray(0, count), used);
        used += count;
        if (count === next.length) this.chunks.shift();
        else this.chunks[0] = next.subarray(count);
      }
      return out.subarray(0, used);
    }
    this.chunks[0] = first.subarray(max);
    return first.subarray(0, max);
  }

  // Resolves once bytes are there, the device has gone, or ms have passed.
  // The time-out ends in a message the page sends itself: a timer set from a
  // timer's callback, as each of these waits would be, takes 4 ms at least
  // once such timers nest, where a message starts afresh.
  awaitInput(ms) {
    if (this.chunks.length > 0 || this.gone) return Promise.resolve();
    return new Promise((resolve) => {
      const timer = setTimeout(() => this.timeUp.port2.postMessage(null), ms);
      this.wake = () => {
        clearTimeout(timer);
        resolve();
      };
    });
  }
}
