// The console: keeps the readers and their tags up to date from the service,
// routes between the pages and switches the language.
//
// The reader list is one snapshot of the service's readers and tags plus
// every reader and tag event since just before the snapshot was asked for:
// the snapshot is taken once the event stream is open, the events that come
// meanwhile are kept, and when the snapshot is complete they are applied to
// it in order. An event the snapshot already holds changes nothing, so none
// is lost and none is counted twice.
import { clear, h } from './dom.js';
import { api, API } from './api.js';
import { EventStream } from './socket.js';
import { applyStaticTexts, getLocale, setLocale, t } from './i18n.js';
import { ReadersView, forgetReaderState } from './readers.js';
import { EventsView } from './events.js';
import { AboutView } from './about.js';
import { errorBox, showError, showNote } from './notices.js';
import { formatTime } from './format.js';
import { captureFocus, restoreFocus } from './focus.js';

const SELECTED_KEY = 'ostrel.console.reader';

const app = {
  readers: new Map(), // adapter id -> { adapter, tags: Map(tag id -> tag) }
  readersLoaded: false,
  loadError: null,
  view: null,
  eventsState: {},
  connection: { state: 'connecting' },
  startedAt: null, // when the service started, as /about says
  lastTags: new Map(), // reader name -> the last tag seen on it
  selected: loadSelected(), // { id, name } of the reader shown last
  remember(id, name) {
    if (!name || (this.selected?.id === id && this.selected?.name === name)) return;
    this.selected = { id, name };
    try {
      sessionStorage.setItem(SELECTED_KEY, JSON.stringify(this.selected));
    } catch {
      // kept for this page only
    }
  },
  // Moves to another address without a new history entry, keeping the
  // keyboard's place.
  routeQuietly(hash) {
    quietRoute = true;
    location.replace(hash);
  },
};

function loadSelected() {
  try {
    const stored = JSON.parse(sessionStorage.getItem(SELECTED_KEY) || 'null');
    if (stored && typeof stored.id === 'string' && typeof stored.name === 'string') return stored;
  } catch {
    // nothing remembered
  }
  return null;
}

const main = document.getElementById('main');
let quietRoute = false;

// --- readers and tags ----------------------------------------------------

// While a snapshot is being taken: the reader and tag events since it was
// asked for.
let pendingEvents = null;
let snapshotSeq = 0;

async function takeSnapshot() {
  const adapters = await api.adapters();
  const list = Array.isArray(adapters) ? adapters : [];
  const readers = new Map();
  await Promise.all(list.map(async (short) => {
    const id = short.adapter_id;
    let adapter;
    try {
      adapter = await api.adapter(id);
    } catch (err) {
      // Gone since the list was made: the events since say so.
      if (err.status === 404) return;
      adapter = short;
    }
    const tags = await api.tags(id).catch(() => []);
    const details = await Promise.all((Array.isArray(tags) ? tags : []).map((tag) =>
      api.tag(id, tag.tag_id).catch((err) => (err.status === 404 ? null : tag))));
    readers.set(id, { adapter, tags: new Map(details.filter(Boolean).map((tag) => [tag.tag_id, tag])) });
  }));
  // In the service's order.
  return new Map(list.filter((a) => readers.has(a.adapter_id)).map((a) => [a.adapter_id, readers.get(a.adapter_id)]));
}

async function refreshReaders() {
  const seq = ++snapshotSeq;
  // A newer snapshot keeps the events from the start of the older one.
  pendingEvents ??= [];
  let readers;
  try {
    readers = await takeSnapshot();
  } catch (err) {
    if (seq !== snapshotSeq) return;
    pendingEvents = null;
    app.loadError = err;
    app.readersLoaded = false;
    route();
    return;
  }
  if (seq !== snapshotSeq) return;
  for (const event of pendingEvents) applyTo(readers, event);
  pendingEvents = null;
  for (const reader of readers.values()) noteTags(reader);
  app.readers = readers;
  app.readersLoaded = true;
  const hadError = app.loadError;
  app.loadError = null;
  if (hadError) route();
  else app.view?.onReadersChanged?.();
}

function noteTags(reader) {
  for (const tag of reader.tags.values()) app.lastTags.set(String(reader.adapter.name ?? ''), tag);
}

// Applies a reader or tag event to a reader list; true when it changed.
function applyTo(readers, event) {
  const data = event.data && typeof event.data === 'object' ? event.data : {};
  switch (event.name) {
    case 'adapter_discovery':
      if (typeof data.adapter_id !== 'string') return false;
      readers.set(data.adapter_id, { adapter: data, tags: new Map() });
      return true;
    case 'adapter_release':
      return readers.delete(typeof data.adapter_id === 'string' ? data.adapter_id : event.adapter_id);
    case 'tag_discovery': {
      const reader = readers.get(event.adapter_id);
      if (!reader || typeof data.tag_id !== 'string') return false;
      reader.tags.set(data.tag_id, data);
      app.lastTags.set(String(reader.adapter.name ?? ''), data);
      return true;
    }
    case 'tag_release':
      return Boolean(readers.get(event.adapter_id)?.tags.delete(data.tag_id));
    default:
      return false;
  }
}

const READER_EVENTS = new Set(['adapter_discovery', 'adapter_release', 'tag_discovery', 'tag_release']);

function onServiceEvent(event) {
  if (READER_EVENTS.has(event.name)) {
    pendingEvents?.push(event);
    if (applyTo(app.readers, event) && app.readersLoaded) app.view?.onReadersChanged?.();
  }
  if (event.name === 'job_error') noteJobError(event);
  app.view?.onEvent?.(event);
}

// A job stopped after too many failed runs in a row: said wherever the user
// is, since the next job has taken its place.
function noteJobError(event) {
  const data = event.data && typeof event.data === 'object' ? event.data : {};
  showNote(`job-error-${String(data.job_id ?? '')}`,
    h('p.error-title', null, t('jobStopped', { name: String(data.job_name ?? ''), reader: String(event.adapter_name ?? '') })),
    data.reason ? h('p.error-info', null, String(data.reason)) : null);
}

// --- the service's start -------------------------------------------------

// Asks when the service started; a change means it restarted, and whatever
// the page showed from before is gone with it.
async function checkRestart() {
  let info;
  try {
    info = await api.about({ signal: AbortSignal.timeout(5000) });
  } catch {
    return;
  }
  const startedAt = typeof info?.started_at === 'string' ? info.started_at : '';
  if (!startedAt) return;
  const before = app.startedAt;
  app.startedAt = startedAt;
  if (before && before !== startedAt) {
    forgetReaderState();
    app.eventsState = {};
    showNote('restart', h('p.note-title', null, t('serviceRestarted', { time: formatTime(startedAt) })),
      h('p', null, t('serviceRestartedText')));
    if (app.view && !(app.view instanceof ReadersView)) routeKeepingFocus();
  }
}

// --- connection state ----------------------------------------------------

let firstSnapshot = null;

const stream = new EventStream({
  onEvent: onServiceEvent,
  getLocale,
  onState: (state) => {
    app.connection = state;
    renderConnection();
    if (state.state === 'open') {
      // The snapshot is taken once events flow, so none falls between.
      clearTimeout(firstSnapshot);
      checkRestart();
      refreshReaders();
      if (state.reconnect) app.view?.load?.();
    }
  },
});

function renderConnection() {
  const box = document.getElementById('connection');
  const state = app.connection;
  clear(box);
  box.dataset.state = state.state;
  switch (state.state) {
    case 'open':
      box.append(h('span.dot', null), state.reconnect ? t('connReconnected') : t('connLive'));
      break;
    case 'retrying':
      box.append(h('span.dot', null), state.everOpened
        ? t('connLost', { seconds: state.seconds })
        : t('connFailed', { seconds: state.seconds }));
      break;
    case 'taken':
      box.append(h('span.dot', null), t('connTaken'), ' ',
        h('button.link', { type: 'button', onclick: () => stream.connect() }, t('reconnect')));
      break;
    default:
      box.append(h('span.dot', null), state.reconnect ? t('connReconnecting') : t('connConnecting'));
  }
}

// --- pages ---------------------------------------------------------------

function parseRoute() {
  const parts = location.hash.replace(/^#\/?/, '').split('/').map((part) => {
    try {
      return decodeURIComponent(part);
    } catch {
      return '';
    }
  });
  const page = ['readers', 'events', 'about'].includes(parts[0]) ? parts[0] : 'readers';
  return { page, adapterId: page === 'readers' ? parts[1] || '' : '', section: parts[2] || '' };
}

function route() {
  const r = parseRoute();
  for (const link of document.querySelectorAll('[data-nav]')) {
    if (link.dataset.nav === r.page) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
  }
  clear(main);
  if (app.loadError && r.page === 'readers') {
    main.append(h('h1', null, t('readersTitle')), errorBox(app.loadError),
      h('button', {
        type: 'button', 'data-focus': 'retry',
        onclick: () => { app.loadError = null; route(); refreshReaders(); },
      }, t('retry')));
    app.view = null;
    return;
  }
  if (r.page === 'events') app.view = new EventsView(app.eventsState);
  else if (r.page === 'about') app.view = new AboutView();
  else app.view = new ReadersView(app, r);
  app.view.mount(main);
  const title = main.querySelector('h1')?.textContent;
  document.title = title ? `${title} — ${t('appTitle')}` : t('appTitle');
}

// Draws the page again where the keyboard stays, as far as it can.
function routeKeepingFocus() {
  const place = captureFocus(main);
  route();
  if (place) restoreFocus(main, place);
}

function switchLocale(locale) {
  setLocale(locale);
  applyStaticTexts();
  stream.sendLocale();
  renderConnection();
  route();
}

// --- start ---------------------------------------------------------------

const languageSelect = document.getElementById('language');
languageSelect.value = getLocale();
languageSelect.addEventListener('change', (e) => switchLocale(e.target.value));
applyStaticTexts();
window.addEventListener('hashchange', () => {
  if (quietRoute) {
    quietRoute = false;
    routeKeepingFocus();
    return;
  }
  route();
  main.focus({ preventScroll: true });
});
window.addEventListener('unhandledrejection', (event) => {
  if (event.reason?.title) showError(event.reason);
});
document.documentElement.dataset.api = API;
route();
renderConnection();
stream.connect();
// Without events (the stream cannot open, or another console has it) the
// readers are still shown, from a snapshot alone.
firstSnapshot = setTimeout(() => {
  if (!app.readersLoaded && !pendingEvents) refreshReaders();
}, 2500);
