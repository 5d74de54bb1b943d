// The readers page: the attached readers, live, with the tags in their
// fields; for the chosen reader its queue, the job builder and its runs.
//
// A reader is chosen by its id in the address, and remembered by its name:
// when it is detached the page says so and keeps a job half built in the
// form, and when a reader of that name is back (with the same id, or a new
// one after the service restarted) the page shows it again.
import { clear, h } from './dom.js';
import { base64ToHex } from './bytes.js';
import { facts, uidText } from './format.js';
import { ndefView } from './ndef.js';
import { tagCapacity } from './ndef-size.js';
import { JobBuilder, copyToJob } from './job-builder.js';
import { StationTile, forgetStations } from './station.js';
import { dumpView, signatureView } from './steps.js';
import { errorBox } from './notices.js';
import { QueueView } from './queue.js';
import { RunsView } from './runs.js';
import { t } from './i18n.js';
import { redraw } from './focus.js';
import { api } from './api.js';

const SECTIONS = ['queue', 'new-job', 'runs'];
const runFilters = new Map(); // reader name -> filters of its runs list

export function forgetReaderState() {
  runFilters.clear();
  forgetStations();
}

// What a tag in the field can be asked at once, outside the queue: the
// steps each button runs.
const TAG_ACTIONS = [
  ['read', 'read_ndef'],
  ['dump', 'get_dump'],
  ['check', 'check_signature'],
];

export class ReadersView {
  // app: the console's state (readers, selection); route: { adapterId, section }.
  constructor(app, route) {
    this.app = app;
    this.adapterId = route.adapterId || '';
    this.section = SECTIONS.includes(route.section) ? route.section : 'queue';
    this.root = h('div.readers-page', null);
    this.sub = null;
    this.station = null;
    this.shown = null; // what the detail shows: 'none', 'loading', 'present', 'detached', 'unknown'
    // tag id -> { action, busy, run, error }: the answers of the tag buttons.
    this.tagAnswers = new Map();
  }

  mount(container) {
    container.append(this.root);
    this.listBox = h('nav.reader-list', { 'aria-labelledby': 'readers-title' });
    this.detail = h('div.reader-detail', null);
    this.root.append(this.listBox, this.detail);
    if (this.reselect()) return;
    this.renderList();
    this.renderDetail();
  }

  get reader() { return this.app.readers.get(this.adapterId); }

  // The name of the reader this page is about: the reader's own, or the one
  // remembered for its id.
  get readerName() {
    const reader = this.reader;
    if (reader) return String(reader.adapter.name ?? '');
    const remembered = this.app.selected;
    return remembered && remembered.id === this.adapterId ? remembered.name : '';
  }

  state() {
    if (!this.app.readersLoaded) return this.adapterId ? 'loading' : 'none';
    if (!this.adapterId) return 'none';
    if (this.reader) return 'present';
    return this.readerName ? 'detached' : 'unknown';
  }

  // Goes to the right reader without a visit of its own in the history: the
  // first reader when none is chosen, the reader of the remembered name when
  // it is back under another id. True when the page moves.
  reselect() {
    if (!this.app.readersLoaded) return false;
    let target = null;
    if (!this.adapterId && this.app.readers.size) {
      target = this.app.readers.keys().next().value;
    } else if (this.adapterId && !this.reader && this.readerName) {
      for (const [id, reader] of this.app.readers) {
        if (reader.adapter.name === this.readerName) target = id;
      }
    }
    if (!target || target === this.adapterId) return false;
    this.app.routeQuietly(`#/readers/${encodeURIComponent(target)}/${this.section}`);
    return true;
  }

  // Readers or tags changed.
  onReadersChanged() {
    if (this.reselect()) return;
    this.renderList();
    const state = this.state();
    if (state === this.shown && state === 'present') {
      this.renderField();
      this.sub?.onReadersChanged?.();
      return;
    }
    // The builder stays while its reader is away: the job is kept.
    if (this.sub instanceof JobBuilder && (state === 'present' || state === 'detached') &&
        (this.shown === 'present' || this.shown === 'detached')) {
      this.shown = state;
      this.sub.setDetached(state === 'detached');
      this.renderHeadNote();
      this.renderField();
      return;
    }
    this.renderDetail();
  }

  onEvent(event) {
    this.station?.onEvent(event);
    this.sub?.onEvent?.(event);
  }

  // The event stream was down: what the reader's section shows may be old.
  load() {
    this.sub?.load?.();
  }

  renderList() {
    redraw(this.listBox, () => {
      clear(this.listBox);
      this.listBox.append(h('h2', { id: 'readers-title', tabindex: '-1' }, t('readersTitle')));
      if (!this.app.readersLoaded) {
        this.listBox.append(h('p.muted', null, t('loading')));
        return;
      }
      if (!this.app.readers.size) {
        this.listBox.append(h('p.muted', null, t('noReaders')));
        return;
      }
      const ul = h('ul.reader-items', null);
      for (const [id, reader] of this.app.readers) {
        const count = reader.tags.size;
        const name = String(reader.adapter.name ?? '');
        ul.append(h('li', { 'data-key': name }, h('a', {
          href: `#/readers/${encodeURIComponent(id)}/${this.section}`,
          'aria-current': id === this.adapterId ? 'page' : false,
          'data-focus': 'reader',
        },
        h('span.reader-name', null, name),
        h('span.reader-tags', null, count ? t('tagsInField', { count }) : t('fieldEmpty')))));
      }
      this.listBox.append(ul);
    });
  }

  renderDetail() {
    const state = this.state();
    this.shown = state;
    redraw(this.detail, () => this.drawDetail(state));
  }

  drawDetail(state) {
    this.sub = null;
    this.station = null;
    this.fieldBox = null;
    clear(this.detail);
    if (state === 'none' || state === 'loading') {
      this.detail.append(h('h1', { tabindex: '-1' }, t('readersTitle')));
      if (state === 'loading') this.detail.append(h('p.muted', null, t('loading')));
      return;
    }
    if (state === 'unknown') {
      this.detail.append(h('h1', { tabindex: '-1' }, t('readerUnknown')), h('p', null, t('readerUnknownText')),
        h('p', null, h('a', { href: '#/readers', 'data-focus': 'back' }, t('backToReaders'))));
      this.lookUpName();
      return;
    }
    const name = this.readerName;
    this.app.remember(this.adapterId, name);
    const reader = this.reader;
    const adapter = reader?.adapter || {};
    this.headNote = h('div.head-note', null);
    this.fieldBox = h('section.field-panel', { 'aria-labelledby': 'field-title' });
    const tabs = h('nav.tabs', { 'aria-label': t('readerSections') },
      SECTIONS.map((s) => h('a', {
        href: `#/readers/${encodeURIComponent(this.adapterId)}/${s}`,
        'aria-current': s === this.section ? 'page' : false,
        'data-focus': `tab-${s}`,
      }, t(`section_${s}`))));
    const subBox = h('div.sub-view', null);
    const stationBox = h('div.station-box', null);
    this.detail.append(
      h('h1', { tabindex: '-1' }, name),
      h('p.reader-meta', null, [
        adapter.driver ? t('driverLabel', { driver: String(adapter.driver) }) : '',
        adapter.type ? ` · ${adapter.type}` : '']),
      this.headNote, stationBox, this.fieldBox, tabs, subBox);
    if (reader) {
      this.station = new StationTile(reader);
      this.station.mount(stationBox);
    }
    this.renderHeadNote();
    this.renderField();
    if (this.section === 'new-job') {
      // The form and its draft are kept while the reader is away.
      this.sub = new JobBuilder(reader || { adapter: { adapter_id: this.adapterId, name }, tags: new Map() }, {
        tagOnReader: () => this.tagOnReader(),
        detached: state === 'detached',
      });
      this.sub.mount(subBox);
    } else if (state === 'detached') {
      subBox.append(h('p.muted', null, t('readerAwayText')));
    } else if (this.section === 'runs') {
      if (!runFilters.has(name)) runFilters.set(name, {});
      this.sub = new RunsView(reader, runFilters.get(name));
      this.sub.mount(subBox);
    } else {
      this.sub = new QueueView(reader);
      this.sub.mount(subBox);
    }
  }

  // An address whose reader the page never saw (an old link, or a reader
  // that came back under a new id before the page had it): the event log
  // names the reader that had this id, which is then shown by its name.
  async lookUpName() {
    if (this.lookedUp === this.adapterId) return;
    const id = this.adapterId;
    this.lookedUp = id;
    let events;
    try {
      events = await api.events({ adapter_id: id, limit: 1 });
    } catch {
      return;
    }
    const name = events?.Items?.[0]?.adapter_name;
    if (typeof name !== 'string' || !name || id !== this.adapterId || !this.root.isConnected) return;
    this.app.remember(id, name);
    this.onReadersChanged();
  }

  renderHeadNote() {
    if (!this.headNote) return;
    clear(this.headNote);
    if (this.state() === 'detached') {
      this.headNote.append(h('p.warning', { role: 'status' }, t('readerAway', { name: this.readerName })));
    }
  }

  // The tag a message to write is measured against: one in the field whose
  // capacity is known, else the last tag seen on this reader.
  tagOnReader() {
    const inField = [...(this.reader?.tags.values() || [])].find((tag) => tagCapacity(tag) !== null);
    return inField || this.app.lastTags.get(this.readerName) || null;
  }

  // The buttons of a tag in the field, and what the last one brought.
  tagActions(tag) {
    const id = String(tag.tag_id ?? '');
    const answer = this.tagAnswers.get(id);
    const buttons = TAG_ACTIONS.map(([action, command]) => h('button', {
      type: 'button', 'data-focus': `tag-${action}-${id}`,
      'aria-disabled': answer?.busy ? 'true' : false,
      onclick: () => this.runOnTag(tag, action, command),
    }, t(`tagAction_${action}`)));
    const records = Array.isArray(tag.ndef?.message) ? tag.ndef.message : [];
    buttons.push(h('button', {
      type: 'button', 'data-focus': `tag-copy-${id}`, disabled: !records.length,
      onclick: () => this.copyTag(tag),
    }, t('tagAction_copy')));
    const box = h('div.tag-actions', null, h('div.card-actions', null, buttons));
    if (answer) box.append(this.tagAnswer(answer));
    return box;
  }

  tagAnswer(answer) {
    const box = h('div.tag-answer', { role: 'status', 'aria-live': 'polite', 'data-action': answer.action });
    if (answer.busy) {
      box.append(h('p.muted', null, t('tagActionBusy')));
      return box;
    }
    if (answer.error) {
      box.append(errorBox(answer.error));
      return box;
    }
    const result = Array.isArray(answer.run?.results) ? answer.run.results[0] : null;
    if (!result || result.status !== 'success') {
      box.append(h('p.field-error', null, [result?.message, result?.error].filter(Boolean).join(': ') || t('tagActionFailed')));
      if (result?.command === 'check_signature' && result.output) box.append(signatureView(result.output) || '');
      return box;
    }
    const output = result.output || {};
    if (answer.action === 'read') box.append(h('h3', null, t('ndefTitle')), ndefView(output.ndef || {}));
    else if (answer.action === 'dump') box.append(dumpView(output.memory_dump));
    else box.append(signatureView(output) || '');
    return box;
  }

  async runOnTag(tag, action, command) {
    const id = String(tag.tag_id ?? '');
    if (this.tagAnswers.get(id)?.busy) return;
    this.tagAnswers.set(id, { action, busy: true });
    this.renderField();
    let answer;
    try {
      const run = await api.runOnTag(this.adapterId, id, { steps: [{ command, params: {} }] });
      answer = { action, run };
    } catch (error) {
      answer = { action, error };
    }
    this.tagAnswers.set(id, answer);
    if (this.root.isConnected) this.renderField();
  }

  // "Copy to a job": a new job that writes this tag's message.
  copyTag(tag) {
    const records = Array.isArray(tag.ndef?.message) ? tag.ndef.message : [];
    copyToJob(this.readerName, records, t('copyJobName', { uid: uidText(String(tag.uid ?? '')) }));
    location.hash = `#/readers/${encodeURIComponent(this.adapterId)}/new-job`;
  }

  renderField() {
    if (!this.fieldBox) return;
    redraw(this.fieldBox, () => {
      clear(this.fieldBox);
      this.fieldBox.append(h('h2', { id: 'field-title', tabindex: '-1' }, t('inFieldTitle')));
      const reader = this.reader;
      if (!reader || !reader.tags.size) {
        this.fieldBox.append(h('p.muted', null, reader ? t('noTagInField') : t('fieldUnknown')));
        return;
      }
      const ul = h('ul.cards.tags', null);
      // Answers of tags that have left are dropped.
      for (const id of this.tagAnswers.keys()) if (!reader.tags.has(id)) this.tagAnswers.delete(id);
      for (const tag of reader.tags.values()) {
        const card = h('li.card.tag', { 'data-key': String(tag.tag_id ?? '') },
          facts([
            [t('uid'), h('span.mono', null, uidText(String(tag.uid ?? '')))],
            [t('product'), tag.product ? String(tag.product) : t('unknownProduct')],
            [t('vendor'), String(tag.vendor ?? '')],
            [t('atr'), tag.atr ? h('span.mono', null, base64ToHex(String(tag.atr))) : ''],
          ], 'facts inline'));
        if (tag.ndef && typeof tag.ndef === 'object') {
          card.append(h('h3', null, t('ndefTitle')), ndefView(tag.ndef));
        } else {
          card.append(h('p.muted', null, t('noNdef')));
        }
        card.append(this.tagActions(tag));
        ul.append(card);
      }
      this.fieldBox.append(ul);
    });
  }
}
