// The event log: every event the service recorded, newest first, with a
// name filter and paging; new events are added at the top as they come.
import { clear, field, h, select } from './dom.js';
import { api } from './api.js';
import { EVENT_NAMES, eventLabel, jsonBlock, pager, statusBadge, timeElement, uidText } from './format.js';
import { t } from './i18n.js';
import { errorBox } from './notices.js';
import { redraw } from './focus.js';

const PAGE = 20;

export class EventsView {
  constructor(state) {
    this.state = state;
    this.state.name ??= '';
    this.state.offset ??= 0;
    this.list = null;
    this.fresh = new Set();
    this.root = h('section.events', { 'aria-labelledby': 'events-title' });
  }

  mount(container) {
    container.append(this.root);
    this.render();
    this.load();
  }

  onEvent(event) {
    if (!this.list || !this.matches(event)) return;
    const items = this.list.Items;
    if (items.some((e) => e.event_id === event.event_id)) return;
    this.list.Total += 1;
    // On later pages the new event only moves the page boundaries.
    if (this.state.offset === 0) {
      items.unshift(event);
      if (items.length > PAGE) items.pop();
      this.list.Length = items.length;
      this.fresh.add(event.event_id);
    }
    this.render();
  }

  matches(event) {
    return !this.state.name || event.name === this.state.name;
  }

  async load() {
    try {
      const list = await api.events({ name: this.state.name, limit: PAGE, offset: this.state.offset });
      this.list = { ...list, Items: [...(list.Items || [])] };
      this.error = null;
    } catch (err) {
      this.list = null;
      this.error = err;
    }
    this.fresh.clear();
    this.render();
  }

  render() {
    const open = new Set([...this.root.querySelectorAll('details[open]')].map((d) => d.dataset.eventId));
    redraw(this.root, () => this.draw(open));
  }

  draw(open) {
    clear(this.root);
    const nameSelect = select([['', t('allEvents')], ...EVENT_NAMES.map((n) => [n, eventLabel(n)])], this.state.name);
    nameSelect.dataset.focus = 'name-filter';
    nameSelect.addEventListener('change', (e) => {
      this.state.name = e.target.value;
      this.state.offset = 0;
      this.load();
    });
    this.root.append(
      h('h1', { id: 'events-title', tabindex: '-1' }, t('eventsTitle')),
      h('div.filters', null, field(t('eventName'), nameSelect)));
    if (this.error) {
      this.root.append(errorBox(this.error));
      return;
    }
    if (!this.list) {
      this.root.append(h('p.muted', null, t('loading')));
      return;
    }
    const items = this.list.Items;
    if (!items.length) {
      this.root.append(h('p.muted', null, t('noEvents')));
    } else {
      this.root.append(h('ul.event-list', null, items.map((event) => this.eventItem(event, open.has(event.event_id)))));
    }
    this.root.append(pager(this.list, (offset) => { this.state.offset = offset; this.load(); }, t('eventPages')));
  }

  eventItem(event, open) {
    const id = String(event.event_id ?? '');
    return h(`li.event${this.fresh.has(event.event_id) ? '.fresh' : ''}`, { 'data-name': String(event.name ?? ''), 'data-key': id },
      h('div.event-head', null,
        timeElement(event.created_at),
        h('span.event-name', null, eventLabel(event.name)),
        event.adapter_name ? h('span.event-reader', null, event.adapter_name) : null,
        eventSummary(event)),
      h('details', { 'data-event-id': id, open },
        h('summary', { 'data-focus': 'details' }, t('eventData')), jsonBlock(event.data)));
  }
}

function eventSummary(event) {
  const data = event.data && typeof event.data === 'object' ? event.data : {};
  const text = (value) => (value === undefined || value === null ? '' : String(value));
  switch (event.name) {
    case 'tag_discovery':
    case 'tag_release':
      return h('span.event-summary', null, h('span.mono', null, uidText(text(data.uid))), data.product ? ` · ${text(data.product)}` : '');
    case 'run_started':
    case 'run_success':
    case 'run_error':
      return h('span.event-summary', null, text(data.job_name), ' ', data.status ? statusBadge(data.status) : '');
    case 'job_error':
      return h('span.event-summary', null, text(data.job_name), data.reason ? `: ${text(data.reason)}` : '');
    default:
      if (typeof event.name === 'string' && event.name.startsWith('job_')) {
        return h('span.event-summary', null, text(data.job_name), ' ', data.status ? statusBadge(data.status) : '');
      }
      return null;
  }
}
