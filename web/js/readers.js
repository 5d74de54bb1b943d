// The readers page: the attached readers, live, with the tags in their
// fields; for the chosen reader its queue, the job builder and its runs.
import { clear, h } from './dom.js';
import { base64ToHex } from './bytes.js';
import { facts, uidText } from './format.js';
import { ndefView } from './ndef.js';
import { JobBuilder } from './job-builder.js';
import { QueueView } from './queue.js';
import { RunsView } from './runs.js';
import { t } from './i18n.js';

const SECTIONS = ['queue', 'new-job', 'runs'];
const runFilters = new Map(); // adapter id -> filters of its runs list

export class ReadersView {
  constructor(app, route) {
    this.app = app;
    this.adapterId = route.adapterId || '';
    this.section = SECTIONS.includes(route.section) ? route.section : 'queue';
    this.root = h('div.readers-page');
    this.sub = null;
  }

  mount(container) {
    container.append(this.root);
    if (!this.adapterId && this.app.readers.size) {
      const first = this.app.readers.keys().next().value;
      location.replace(`#/readers/${encodeURIComponent(first)}`);
      return;
    }
    this.render();
  }

  get reader() { return this.app.readers.get(this.adapterId); }

  render() {
    clear(this.root);
    this.listBox = h('nav.reader-list', { 'aria-labelledby': 'readers-title' });
    this.detail = h('div.reader-detail');
    this.root.append(this.listBox, this.detail);
    this.renderList();
    this.renderDetail();
  }

  // Called when readers or tags change.
  onReadersChanged() {
    this.renderList();
    const reader = this.reader;
    if (!reader) {
      if (!this.adapterId && this.app.readers.size) {
        const first = this.app.readers.keys().next().value;
        location.replace(`#/readers/${encodeURIComponent(first)}`);
      } else {
        this.renderDetail();
      }
      return;
    }
    if (!this.sub) {
      this.renderDetail();
      return;
    }
    this.renderField();
  }

  onEvent(event) {
    this.sub?.onEvent?.(event);
  }

  renderList() {
    clear(this.listBox);
    this.listBox.append(h('h2', { id: 'readers-title' }, t('readersTitle')));
    if (!this.app.readersLoaded) {
      this.listBox.append(h('p.muted', t('loading')));
      return;
    }
    if (!this.app.readers.size) {
      this.listBox.append(h('p.muted', t('noReaders')));
      return;
    }
    const ul = h('ul.reader-items');
    for (const [id, reader] of this.app.readers) {
      const count = reader.tags.size;
      ul.append(h('li', h('a', {
        href: `#/readers/${encodeURIComponent(id)}/${this.section}`,
        'aria-current': id === this.adapterId ? 'page' : false,
      },
      h('span.reader-name', reader.adapter.name),
      h('span.reader-tags', count ? t('tagsInField', { count }) : t('fieldEmpty')))));
    }
    this.listBox.append(ul);
  }

  renderDetail() {
    this.sub = null;
    clear(this.detail);
    const reader = this.reader;
    if (!this.adapterId || !this.app.readersLoaded) {
      this.detail.append(h('h1', t('readersTitle')));
      return;
    }
    if (!reader) {
      this.detail.append(h('h1', t('readerGone')), h('p', t('readerGoneText')),
        h('p', h('a', { href: '#/readers' }, t('backToReaders'))));
      return;
    }
    const { adapter } = reader;
    this.fieldBox = h('section.field-panel', { 'aria-labelledby': 'field-title' });
    const tabs = h('nav.tabs', { 'aria-label': t('readerSections') },
      SECTIONS.map((s) => h('a', {
        href: `#/readers/${encodeURIComponent(adapter.adapter_id)}/${s}`,
        'aria-current': s === this.section ? 'page' : false,
      }, t(`section_${s}`))));
    const subBox = h('div.sub-view');
    this.detail.append(
      h('h1', adapter.name),
      h('p.reader-meta', [adapter.driver ? t('driverLabel', { driver: adapter.driver }) : '', adapter.type ? ` · ${adapter.type}` : '']),
      this.fieldBox, tabs, subBox);
    this.renderField();
    if (this.section === 'new-job') {
      this.sub = new JobBuilder(reader, {});
    } else if (this.section === 'runs') {
      if (!runFilters.has(adapter.adapter_id)) runFilters.set(adapter.adapter_id, {});
      this.sub = new RunsView(reader, runFilters.get(adapter.adapter_id));
    } else {
      this.sub = new QueueView(reader);
    }
    this.sub.mount(subBox);
  }

  renderField() {
    const reader = this.reader;
    if (!reader || !this.fieldBox) return;
    clear(this.fieldBox);
    this.fieldBox.append(h('h2', { id: 'field-title' }, t('inFieldTitle')));
    if (!reader.tags.size) {
      this.fieldBox.append(h('p.muted', t('noTagInField')));
      return;
    }
    const ul = h('ul.cards.tags');
    for (const tag of reader.tags.values()) {
      const card = h('li.card.tag', { 'data-tag-id': tag.tag_id },
        facts([
          [t('uid'), h('span.mono', uidText(tag.uid))],
          [t('product'), tag.product || t('unknownProduct')],
          [t('vendor'), tag.vendor],
          [t('atr'), tag.atr ? h('span.mono', base64ToHex(tag.atr)) : ''],
        ], 'facts inline'));
      if (tag.ndef) card.append(h('h3', t('ndefTitle')), ndefView(tag.ndef));
      ul.append(card);
    }
    this.fieldBox.append(ul);
  }
}
