// The service's event stream. One console at a time receives it: when
// another console connects, the service drops this connection. A stream that
// drops while the service still answers was taken over, and waits for the
// user, so two open consoles do not take it from each other for ever; a
// stream that drops with the service is opened again after a growing pause.
import { api, socketUrl } from './api.js';

const MIN_DELAY_MS = 1000;
const MAX_DELAY_MS = 15000;
const TAKEN_CHECK_MS = 3000;

export class EventStream {
  constructor({ onEvent, onState, getLocale }) {
    this.onEvent = onEvent;
    this.onState = onState;
    this.getLocale = getLocale;
    this.socket = null;
    this.delay = MIN_DELAY_MS;
    this.timer = null;
    this.everOpened = false;
  }

  connect() {
    clearTimeout(this.timer);
    this.timer = null;
    if (this.socket) return;
    this.onState({ state: 'connecting', reconnect: this.everOpened });
    let socket;
    try {
      socket = new WebSocket(socketUrl());
    } catch {
      this.scheduleRetry();
      return;
    }
    this.socket = socket;
    socket.addEventListener('open', () => {
      const reconnect = this.everOpened;
      this.everOpened = true;
      this.delay = MIN_DELAY_MS;
      this.sendLocale();
      this.onState({ state: 'open', reconnect });
    });
    socket.addEventListener('message', (message) => {
      let event;
      try {
        event = JSON.parse(message.data);
      } catch {
        return;
      }
      if (event && typeof event.name === 'string') this.onEvent(event);
    });
    let opened = false;
    socket.addEventListener('open', () => { opened = true; });
    socket.addEventListener('close', async () => {
      if (this.socket !== socket) return;
      this.socket = null;
      if (opened && await serviceAnswers()) {
        this.onState({ state: 'taken' });
        this.watchTaken();
        return;
      }
      this.scheduleRetry();
    });
  }

  // A service that is shutting down may still answer for a moment after it
  // dropped the stream, which then looks taken over. While the stream waits
  // for the user, the service is asked again now and then; once it no longer
  // answers, the stream was lost with it and is opened again when it is back.
  watchTaken() {
    this.timer = setTimeout(async () => {
      this.timer = null;
      if (this.socket) return;
      if (await serviceAnswers()) {
        if (!this.socket && this.timer === null) this.watchTaken();
        return;
      }
      if (!this.socket) this.scheduleRetry();
    }, TAKEN_CHECK_MS);
  }

  scheduleRetry() {
    const seconds = Math.round(this.delay / 1000);
    this.onState({ state: 'retrying', seconds, everOpened: this.everOpened });
    this.timer = setTimeout(() => this.connect(), this.delay);
    this.delay = Math.min(this.delay * 2, MAX_DELAY_MS);
  }

  // Asks the service to send step messages in the console's language.
  sendLocale() {
    if (this.socket && this.socket.readyState === WebSocket.OPEN) {
      this.socket.send(JSON.stringify({ command: 'set_locale', params: { locale: this.getLocale() } }));
    }
  }
}

async function serviceAnswers() {
  try {
    await api.about({ signal: AbortSignal.timeout(2000) });
    return true;
  } catch {
    return false;
  }
}
