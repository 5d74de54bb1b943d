// The console: keeps the readers and their tags up to date from the service,
// routes between the pages and switches the language.
import { clear, h } from './dom.js';
import { api, API } from './api.js';
import { EventStream } from './socket.js';
import { applyStaticTexts, getLocale, setLocale, t } from './i18n.js';
import { ReadersView } from './readers.js';
import { EventsView } from './events.js';
import { AboutView } from './about.js';
import { errorBox } from './notices.js';

const app = {
  readers: new Map(), // adapter id -> { adapter, tags: Map(tag id -> tag) }
  readersLoaded: false,
  loadError: null,
  view: null,
  eventsState: {},
  connection: { state: 'connecting' },
};

const main = document.getElementById('main');

// --- readers and tags ----------------------------------------------------

async function loadReaders() {
  let adapters;
  try {
    adapters = await api.adapters();
  } catch (err) {
    app.loadError = err;
    app.readersLoaded = false;
    route();
    return;
  }
  const readers = new Map();
  await Promise.all((Array.isArray(adapters) ? adapters : []).map(async (short) => {
    const reader = { adapter: short, tags: new Map() };
    readers.set(short.adapter_id, reader);
    const [full, tags] = await Promise.all([
      api.adapter(short.adapter_id).catch(() => null),
      api.tags(short.adapter_id).catch(() => []),
    ]);
    if (full) reader.adapter = full;
    const details = await Promise.all((tags || []).map((tag) =>
      api.tag(short.adapter_id, tag.tag_id).catch(() => tag)));
    for (const tag of details) reader.tags.set(tag.tag_id, tag);
  }));
  // Keep the service's order.
  app.readers = new Map((adapters || []).map((a) => [a.adapter_id, readers.get(a.adapter_id)]));
  app.readersLoaded = true;
  app.loadError = null;
  app.view?.onReadersChanged?.();
}

function readerFor(event) {
  return app.readers.get(event.adapter_id);
}

function applyEvent(event) {
  const data = event.data || {};
  let changed = false;
  switch (event.name) {
    case 'adapter_discovery':
      if (data.adapter_id) {
        app.readers.set(data.adapter_id, { adapter: data, tags: new Map() });
        changed = true;
      }
      break;
    case 'adapter_release':
      changed = app.readers.delete(data.adapter_id || event.adapter_id);
      break;
    case 'tag_discovery': {
      const reader = readerFor(event);
      if (reader && data.tag_id) {
        reader.tags.set(data.tag_id, data);
        changed = true;
      }
      break;
    }
    case 'tag_release': {
      const reader = readerFor(event);
      changed = Boolean(reader?.tags.delete(data.tag_id));
      break;
    }
    default:
      break;
  }
  if (changed) app.view?.onReadersChanged?.();
  app.view?.onEvent?.(event);
}

// --- connection state ----------------------------------------------------

const stream = new EventStream({
  onEvent: applyEvent,
  getLocale,
  onState: (state) => {
    app.connection = state;
    renderConnection();
    // Events may have been missed while the stream was down.
    if (state.state === 'open' && state.reconnect) {
      loadReaders();
      app.view?.load?.();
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
      box.append(h('span.dot'), state.reconnect ? t('connReconnected') : t('connLive'));
      break;
    case 'retrying':
      box.append(h('span.dot'), state.everOpened
        ? t('connLost', { seconds: state.seconds })
        : t('connFailed', { seconds: state.seconds }));
      break;
    case 'taken':
      box.append(h('span.dot'), t('connTaken'), ' ',
        h('button.link', { type: 'button', onclick: () => stream.connect() }, t('reconnect')));
      break;
    default:
      box.append(h('span.dot'), state.reconnect ? t('connReconnecting') : t('connConnecting'));
  }
}

// --- pages ---------------------------------------------------------------

function parseRoute() {
  const parts = location.hash.replace(/^#\/?/, '').split('/').map(decodeURIComponent);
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
    main.append(h('h1', t('readersTitle')), errorBox(app.loadError),
      h('button', { type: 'button', onclick: () => { app.loadError = null; route(); loadReaders(); } }, t('retry')));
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
  route();
  main.focus({ preventScroll: true });
});
document.documentElement.dataset.api = API;
route();
renderConnection();
stream.connect();
loadReaders();
