// The event log: every event the service recorded, newest first, with a
// name filter and paging; new events are added at the top as they come.
import { clear, field, h, select } from './dom.js';
import { api } from './api.js';
import { EVENT_NAMES, eventLabel, jsonBlock, pager, statusBadge, timeElement, uidText } from './format.js';
import { t } from './i18n.js';
import { errorBox } from './notices.js';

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
    const focused = document.activeElement;
    const focusKey = this.root.contains(focused) ? focused.dataset.focus : null;
    const open = new Set([...this.root.querySelectorAll('details[open]')].map((d) => d.dataset.eventId));
    clear(this.root);
    const nameSelect = select([['', t('allEvents')], ...EVENT_NAMES.map((n) => [n, eventLabel(n)])], this.state.name);
    nameSelect.dataset.focus = 'name-filter';
    nameSelect.addEventListener('change', (e) => {
      this.state.name = e.target.value;
      this.state.offset = 0;
      this.load();
    });
    this.root.append(
      h('h1', { id: 'events-title' }, t('eventsTitle')),
      h('div.filters', field(t('eventName'), nameSelect)));
    if (this.error) {
      this.root.append(errorBox(this.error));
      return;
    }
    if (!this.list) {
      this.root.append(h('p.muted', t('loading')));
      return;
    }
    const items = this.list.Items;
    if (!items.length) {
      this.root.append(h('p.muted', t('noEvents')));
    } else {
      this.root.append(h('ul.event-list', items.map((event) => this.eventItem(event, open.has(event.event_id)))));
    }
    this.root.append(pager(this.list, (offset) => { this.state.offset = offset; this.load(); }, t('eventPages')));
    if (focusKey) this.root.querySelector(`[data-focus="${focusKey}"]`)?.focus();
  }

  eventItem(event, open) {
    const li = h(`li.event${this.fresh.has(event.event_id) ? '.fresh' : ''}`, { 'data-name': event.name },
      h('div.event-head',
        timeElement(event.created_at),
        h('span.event-name', eventLabel(event.name)),
        event.adapter_name ? h('span.event-reader', event.adapter_name) : null,
        eventSummary(event)),
      h('details', { 'data-event-id': event.event_id, open },
        h('summary', t('eventData')), jsonBlock(event.data)));
    return li;
  }
}

function eventSummary(event) {
  const data = event.data || {};
  switch (event.name) {
    case 'tag_discovery':
    case 'tag_release':
      return h('span.event-summary', h('span.mono', uidText(data.uid)), data.product ? ` · ${data.product}` : '');
    case 'run_started':
    case 'run_success':
    case 'run_error':
      return h('span.event-summary', data.job_name || '', ' ', data.status ? statusBadge(data.status) : '');
    default:
      if (event.name?.startsWith('job_')) {
        return h('span.event-summary', data.job_name || '', ' ', data.status ? statusBadge(data.status) : '');
      }
      return null;
  }
}
