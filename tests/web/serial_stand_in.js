// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the browser's navigator.serial, put in place before the page's
// scripts run (tools/web_run.py). Its one port reaches a tty through the
// bridge (tools/web_bridge.py) over a WebSocket of the page's own origin: each
// open() is one connection; the bridge closing it is the device going away.
// It implements what the standard interface promises the page: requestPort,
// getPorts, SerialPort.open/close/getInfo, readable, writable, and the
// connect and disconnect events.
(() => {
  const bridgeUrl = `${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/serial`;
  const lost = () => new DOMException('The device has been lost.', 'NetworkError');

  class StandInSerial extends EventTarget {
    constructor() {
      super();
      this.port = new StandInPort(this);
      this.granted = false;
    }
    async requestPort() {
      this.granted = true;
      return this.port;
    }
    async getPorts() {
      return this.granted ? [this.port] : [];
    }
    fire(type, port) {
      const event = new Event(type);
      Object.defineProperty(event, 'target', { value: port });
      this.dispatchEvent(event);
    }
  }

  class StandInPort extends EventTarget {
    constructor(serial) {
      super();
      this.serial = serial;
      this.socket = null;
      this.readable = null;
      this.writable = null;
    }
    getInfo() {
      return { usbVendorId: 0x1d50, usbProductId: 0x6029 };
    }
    async open(options) {
      if (!options || !options.baudRate) throw new TypeError('baudRate is required');
      if (this.socket !== null) throw new DOMException('The port is already open.', 'InvalidStateError');
      const socket = new WebSocket(bridgeUrl);
      socket.binaryType = 'arraybuffer';
      await new Promise((resolve, reject) => {
        socket.onopen = resolve;
        socket.onerror = () => reject(new DOMException('Failed to open serial port.', 'NetworkError'));
      });
      this.socket = socket;
      let source = null;
      this.readable = new ReadableStream({
        start(controller) { source = controller; },
        cancel() {},
      });
      socket.onmessage = (event) => source.enqueue(new Uint8Array(event.data));
      socket.onclose = () => {
        if (this.socket !== socket) return;  // closed by close()
        this.socket = null;
        try { source.error(lost()); } catch (error) { /* already closed */ }
        this.serial.fire('disconnect', this);
      };
      this.writable = new WritableStream({
        write(chunk) {
          if (socket.readyState !== WebSocket.OPEN) throw lost();
          socket.send(chunk);
        },
      });
    }
    async close() {
      const socket = this.socket;
      this.socket = null;
      if (socket !== null) socket.close();
      this.readable = null;
      this.writable = null;
    }
  }

  const serial = new StandInSerial();
  Object.defineProperty(Navigator.prototype, 'serial', { get: () => serial, configurable: true });
})();
