// The job builder of one reader: name, repeat, expiry, the failed runs in a
// row that stop the job, and an ordered list of steps, each with the form of
// its command. Every field is checked before the job is queued, next to the
// field, all problems at once; a message to write is measured against the
// tag on the reader as it is built.
import { clear, field, h, select } from './dom.js';
import { hexToBase64, parseHex } from './bytes.js';
import { api } from './api.js';
import { COMMANDS, commandLabel } from './format.js';
import {
  KINDS, copyRecord, kindLabel, newRecord, recordForm, recordFromResource, recordProblems,
  recordResource, templateFields,
} from './ndef.js';
import { longestRendering, parseRows, templateProblem } from './template.js';
import { encodedMessageSize, fits, tagCapacity } from './ndef-size.js';
import { t } from './i18n.js';
import { errorBox } from './notices.js';

const TAG_FAMILIES = [['ntag21x', 'NXP NTAG21x'], ['ntag203', 'NXP NTAG203']];
// New jobs signal each run's outcome on the reader, and write steps read
// the tag back.
const DEFAULTS = { name: '', repeat: '1', expire: '3600', maxErrors: '3', feedback: true, rowsText: '' };

// The drafts outlive the form: language switches, redraws, and the reader
// being detached and attached again. They are kept by the reader's name,
// which stays when the service gives a returning reader a new id.
const drafts = new Map();

export function draftFor(readerName) {
  if (!drafts.has(readerName)) {
    drafts.set(readerName, {
      ...DEFAULTS, steps: [], nextCommand: 'write_ndef',
      errors: {}, touched: new Set(), submitted: false, queued: null, last: null,
    });
  }
  return drafts.get(readerName);
}

let stepIds = 0;
function newStep(command) {
  stepIds += 1;
  return {
    id: stepIds, command, tx: '', password: '', family: '', snippet: '',
    records: command === 'write_ndef' ? [newRecord('url')] : [], nextKind: 'url',
    verify: command === 'write_ndef' || command === 'format_default', template: false,
  };
}

// A new job in the reader's form that writes `resources` (a tag's NDEF
// message) to the next tags. Records of kinds the form does not know are
// left out; their number is returned.
export function copyToJob(readerName, resources, name) {
  const d = draftFor(readerName);
  const step = newStep('write_ndef');
  const records = (Array.isArray(resources) ? resources : []).map(recordFromResource);
  step.records = records.filter(Boolean);
  Object.assign(d, DEFAULTS, {
    name: name || '', steps: [step], errors: {}, touched: new Set(), submitted: false, queued: null,
  });
  return records.length - step.records.length;
}

function copyStep(step) {
  stepIds += 1;
  return { ...step, id: stepIds, records: step.records.map(copyRecord) };
}

// The reader model whose snippets fit a reader's name.
export function readerModel(name) {
  const text = String(name || '').toUpperCase();
  if (text.includes('ACR1255U-J1')) return 'acr1255u-j1';
  if (text.includes('ACR1252')) return 'acr1252u';
  if (text.includes('ACR122')) return 'acr122u';
  return '';
}

export function tagFamily(product) {
  const text = String(product || '').toUpperCase();
  if (text === 'NTAG203') return 'ntag203';
  if (text.startsWith('NTAG21')) return 'ntag21x';
  return '';
}

const WHOLE = /^[+-]?\d+$/;

// A field is left when the mouse goes down elsewhere, on a button say. An
// error shown at that moment would move the button away from under the
// mouse, and the click would be lost: errors wait until the button is up.
let pointerDown = false;
window.addEventListener('pointerdown', () => { pointerDown = true; }, true);
for (const type of ['pointerup', 'pointercancel']) {
  window.addEventListener(type, () => { pointerDown = false; }, true);
}

function whenPointerIsUp(fn) {
  if (!pointerDown) {
    fn();
    return;
  }
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    setTimeout(fn, 0); // after the click that the pointer's release makes
  };
  window.addEventListener('pointerup', run, { once: true, capture: true });
  window.addEventListener('pointercancel', run, { once: true, capture: true });
}

export class JobBuilder {
  // reader: { adapter, tags } from the console's reader list; `tagOnReader`
  // gives the tag whose capacity a message is measured against (the one in
  // the field, else the last one seen there), or null.
  constructor(reader, { tagOnReader, detached = false } = {}) {
    this.reader = reader;
    this.tagOnReader = tagOnReader || (() => null);
    this.detached = detached;
    this.draft = draftFor(reader.adapter.name);
    this.root = h('section.builder', { 'aria-labelledby': 'builder-title' });
    this.snippetCache = new Map();
    this.busy = false;
  }

  mount(container) {
    container.append(this.root);
    this.render();
  }

  // The reader came or went while the form is open.
  setDetached(detached) {
    if (this.detached === detached) return;
    this.detached = detached;
    this.renderDetachedNote();
  }

  // A tag came or went: the message sizes are measured against it.
  onReadersChanged() {
    for (const step of this.draft.steps) this.updateSize(step);
  }

  render(focusKey) {
    const d = this.draft;
    clear(this.root);
    this.fields = new Map(); // error key -> field wrapper
    this.sizeLines = new Map(); // step id -> its size line
    const form = h('form', { novalidate: true, onsubmit: (e) => { e.preventDefault(); this.submit(); } });
    const jobField = (key, label, control, options) => {
      control.dataset.focus = key;
      control.addEventListener('input', (e) => { d[key] = e.target.value; this.recheck(key); });
      control.addEventListener('change', () => this.leave(key));
      const wrapper = field(label, control, options);
      this.fields.set(key, wrapper);
      return wrapper;
    };
    const number = (value, min) => h('input', { type: 'number', min, step: '1', value, inputmode: 'numeric' });
    const name = jobField('name', t('jobName'),
      h('input', { type: 'text', value: d.name, autocomplete: 'off' }), { required: true });
    const repeat = jobField('repeat', t('repeat'), number(d.repeat, '0'), { hint: t('repeatHint'), required: true });
    const maxErrors = jobField('maxErrors', t('maxErrors'), number(d.maxErrors, '0'),
      { hint: t('maxErrorsHint'), required: true });
    const expire = jobField('expire', t('expireAfter'), number(d.expire, '1'),
      { hint: t('expireHint'), required: true, unit: t('secondsUnit') });

    const feedback = h('input', {
      type: 'checkbox', checked: d.feedback, 'data-focus': 'feedback',
      onchange: (e) => { d.feedback = e.target.checked; },
    });
    const rows = h('textarea.mono', {
      rows: 4, spellcheck: 'false', autocomplete: 'off', value: d.rowsText, 'data-focus': 'rows',
      placeholder: 'sku,name\nA-1,Lamp',
    });
    rows.addEventListener('input', (e) => { d.rowsText = e.target.value; this.recheck('rows'); this.updateRows(); });
    rows.addEventListener('change', () => this.leave('rows'));
    const rowsField = field(t('rows'), rows, { hint: t('rowsHint') });
    rowsField.classList.add('wide');
    this.fields.set('rows', rowsField);
    this.rowsLine = h('p.rows-count', { 'aria-live': 'polite' });
    const batch = h('fieldset.batch-box', null,
      h('legend', null, t('batch')),
      h('label.check', null, feedback, ' ', t('feedbackOption')),
      h('p.hint', null, t('feedbackHint')),
      rowsField, this.rowsLine);

    const steps = h('ol.steps', null);
    d.steps.forEach((step, index) => steps.append(this.stepItem(step, index)));

    const addSelect = select(COMMANDS.map((c) => [c, commandLabel(c)]), d.nextCommand);
    addSelect.dataset.focus = 'new-step-command';
    addSelect.addEventListener('change', (e) => { d.nextCommand = e.target.value; });
    const addButton = h('button', {
      type: 'button', 'data-focus': 'add-step',
      onclick: () => {
        const step = newStep(d.nextCommand);
        d.steps.push(step);
        this.render(`step-${step.id}`);
      },
    }, t('addStep'));

    this.status = h('div.form-status', { 'aria-live': 'polite' });
    this.detachedNote = h('div.detached-note', null);
    form.append(
      h('h2', { id: 'builder-title', tabindex: '-1' }, t('newJobTitle')),
      this.detachedNote,
      h('div.field-grid', null, name, repeat, maxErrors, expire),
      batch,
      h('fieldset.steps-box', null,
        h('legend', null, t('steps')),
        d.steps.length ? steps : h('p.muted', null, t('noStepsYet')),
        h('div.add-row', null, field(t('newStepCommand'), addSelect), addButton)),
      h('div.form-actions', null,
        h('button.primary', { type: 'submit', 'data-focus': 'queue' }, t('queueJob'))),
      this.status,
    );
    this.root.append(form);
    this.renderDetachedNote();
    this.showErrors();
    this.renderStatus();
    this.updateRows();
    for (const step of d.steps) this.updateSize(step);
    if (focusKey) this.root.querySelector(`[data-focus="${focusKey}"]`)?.focus();
  }

  // The rows pasted, as the service will get them.
  rows() {
    return parseRows(this.draft.rowsText);
  }

  updateRows() {
    if (!this.rowsLine) return;
    const { rows, columns, error } = this.rows();
    this.rowsLine.textContent = error || !rows ? ''
      : t('rowsCount', { count: rows.length, columns: columns.join(', ') });
    for (const step of this.draft.steps) this.updateSize(step);
  }

  renderDetachedNote() {
    if (!this.detachedNote) return;
    clear(this.detachedNote);
    if (this.detached) this.detachedNote.append(h('p.warning', { role: 'status' }, t('builderDetached')));
  }

  stepItem(step, index) {
    const d = this.draft;
    const count = d.steps.length;
    const title = t('stepTitle', { n: index + 1, command: commandLabel(step.command) });
    const move = (delta) => {
      const target = index + delta;
      [d.steps[index], d.steps[target]] = [d.steps[target], d.steps[index]];
      this.render(`${delta < 0 ? 'up' : 'down'}-${step.id}`);
    };
    const buttons = h('div.step-buttons', null,
      h('button', {
        type: 'button', disabled: index === 0, 'data-focus': `up-${step.id}`,
        'aria-label': t('moveUpLabel', { title }), onclick: () => move(-1),
      }, t('moveUp')),
      h('button', {
        type: 'button', disabled: index === count - 1, 'data-focus': `down-${step.id}`,
        'aria-label': t('moveDownLabel', { title }), onclick: () => move(1),
      }, t('moveDown')),
      h('button', {
        type: 'button', 'data-focus': `remove-${step.id}`, 'aria-label': t('removeLabel', { title }),
        onclick: () => {
          d.steps.splice(index, 1);
          const next = d.steps[Math.min(index, d.steps.length - 1)];
          this.render(next ? `step-${next.id}` : 'add-step');
        },
      }, t('remove')));
    const body = h('div.step-body', null);
    this.stepBody(step, body);
    return h('li.step', null,
      h('div.step-head', null, h('h3', { tabindex: '-1', 'data-focus': `step-${step.id}` }, title), buttons),
      body);
  }

  stepBody(step, body) {
    body.append(h(step.command === 'lock_permanent' ? 'p.warning' : 'p.hint', null, t(`cmdAbout_${step.command}`)));
    switch (step.command) {
      case 'transmit_adapter':
      case 'transmit_tag':
        this.transmitForm(step, body);
        break;
      case 'set_password':
      case 'auth_password': {
        const key = `s${step.id}.password`;
        const input = h('input', {
          type: 'password', class: 'mono', autocomplete: 'off', spellcheck: 'false',
          value: step.password, 'data-focus': `password-${step.id}`,
          oninput: (e) => { step.password = e.target.value; this.recheck(key); },
          onchange: () => this.leave(key),
        });
        const wrapper = field(t('passwordHex'), input, { hint: t('passwordHint'), required: true });
        this.fields.set(key, wrapper);
        body.append(h('div.field-grid', null, wrapper));
        break;
      }
      case 'write_ndef':
        body.append(h('div.step-options', null,
          this.stepOption(step, 'template', t('templateOption')),
          this.stepOption(step, 'verify', t('verifyOption'))));
        if (step.template) body.append(h('p.hint.template-help', null, t('templateHelp')));
        this.ndefForm(step, body);
        break;
      case 'format_default':
        body.append(h('div.step-options', null, this.stepOption(step, 'verify', t('verifyOption'))));
        break;
      default:
        break;
    }
  }

  // A checkbox of a step's own setting ("template", "verify").
  stepOption(step, key, label) {
    const box = h('input', {
      type: 'checkbox', checked: Boolean(step[key]), 'data-focus': `${key}-${step.id}`,
      onchange: (e) => {
        step[key] = e.target.checked;
        // The template's help and checks come and go with it.
        if (key === 'template') {
          this.draft.errors = this.problems();
          this.render(`${key}-${step.id}`);
        }
      },
    });
    return h('label.check', null, box, ' ', label);
  }

  transmitForm(step, body) {
    const key = `s${step.id}.tx`;
    const input = h('input', {
      type: 'text', class: 'mono', autocomplete: 'off', spellcheck: 'false', value: step.tx,
      'data-focus': `tx-${step.id}`,
      placeholder: step.command === 'transmit_tag' ? '30 04' : 'FF CA 00 00 00',
      oninput: (e) => { step.tx = e.target.value; this.recheck(key); },
      onchange: () => this.leave(key),
    });
    const bytes = field(t('txBytes'), input, { hint: t('hintHex'), required: true });
    this.fields.set(key, bytes);
    const snippets = h('div.snippets', null);
    body.append(h('div.field-grid', null, bytes), snippets);
    this.renderSnippets(step, snippets, input);
  }

  async renderSnippets(step, box, input) {
    const isTag = step.command === 'transmit_tag';
    let query;
    let familySelect = null;
    if (isTag) {
      if (!step.family) {
        const inField = [...this.reader.tags.values()].map((tag) => tagFamily(tag.product)).find(Boolean);
        step.family = inField || 'ntag21x';
      }
      familySelect = select(TAG_FAMILIES, step.family);
      familySelect.dataset.focus = `family-${step.id}`;
      familySelect.addEventListener('change', (e) => {
        step.family = e.target.value;
        step.snippet = '';
        clear(box);
        this.renderSnippets(step, box, input);
      });
      query = { category: 'tag', usage_id: step.family };
    } else {
      const model = readerModel(this.reader.adapter.name);
      query = model ? { category: 'adapter', usage_id: model } : { category: 'adapter' };
    }
    const list = await this.loadSnippets(query);
    if (!box.isConnected) return;
    clear(box);
    const group = h('fieldset.snippet-box', null, h('legend', null, t('snippets')));
    if (familySelect) group.append(field(t('tagFamily'), familySelect));
    if (list instanceof Error) {
      group.append(errorBox(list));
      box.append(group);
      return;
    }
    if (!list.length) {
      group.append(h('p.muted', null, t('noSnippets')));
      box.append(group);
      return;
    }
    const options = list.map((s, i) => [String(i), `${s.name} — ${s.code}${query.usage_id ? '' : ` (${s.usage_name})`}`]);
    if (!options.some(([v]) => v === step.snippet)) step.snippet = '0';
    const chooser = select(options, step.snippet);
    chooser.dataset.focus = `snippet-${step.id}`;
    const description = h('p.hint', { 'aria-live': 'polite' });
    const describe = () => { description.textContent = String(list[Number(step.snippet)]?.description ?? ''); };
    chooser.addEventListener('change', (e) => { step.snippet = e.target.value; describe(); });
    describe();
    const insert = h('button', {
      type: 'button', 'data-focus': `insert-${step.id}`,
      onclick: () => {
        const snippet = list[Number(step.snippet)];
        if (!snippet) return;
        step.tx = String(snippet.code ?? '');
        input.value = step.tx;
        this.recheck(`s${step.id}.tx`);
        input.focus();
      },
    }, t('insertSnippet'));
    group.append(h('div.add-row', null, field(t('snippet'), chooser), insert), description);
    box.append(group);
  }

  async loadSnippets(query) {
    const key = `${JSON.stringify(query)}|${document.documentElement.lang}`;
    if (!this.snippetCache.has(key)) {
      this.snippetCache.set(key, api.snippets(query).then((list) => (Array.isArray(list) ? list : []), (err) => {
        this.snippetCache.delete(key);
        return err;
      }));
    }
    return this.snippetCache.get(key);
  }

  ndefForm(step, body) {
    const list = h('ol.records-edit', null);
    step.records.forEach((record, index) => {
      const title = t('recordTitle', { n: index + 1, kind: kindLabel(record.kind) });
      const prefix = `s${step.id}.r${index}.`;
      const form = recordForm(record, {
        onChange: (focusKey) => this.render(focusKey),
        onInput: (key) => { this.recheck(`${prefix}${key}`); this.updateSize(step); },
        onLeave: (key) => this.leave(`${prefix}${key}`),
      }, `record-${step.id}-${index}-`);
      for (const [key, wrapper] of Object.entries(form.fields)) this.fields.set(`${prefix}${key}`, wrapper);
      const move = (delta) => {
        const target = index + delta;
        [step.records[index], step.records[target]] = [step.records[target], step.records[index]];
        this.render(`record-${step.id}-${target}`);
      };
      list.append(h('li.record-edit', null,
        h('div.step-head', null,
          h('h4', { tabindex: '-1', 'data-focus': `record-${step.id}-${index}` }, title),
          h('div.step-buttons', null,
            h('button', { type: 'button', disabled: index === 0, 'aria-label': t('moveUpLabel', { title }), onclick: () => move(-1) }, t('moveUp')),
            h('button', { type: 'button', disabled: index === step.records.length - 1, 'aria-label': t('moveDownLabel', { title }), onclick: () => move(1) }, t('moveDown')),
            h('button', {
              type: 'button', 'aria-label': t('removeLabel', { title }),
              onclick: () => {
                step.records.splice(index, 1);
                this.render(step.records.length ? `record-${step.id}-${Math.max(0, index - 1)}` : `add-record-${step.id}`);
              },
            }, t('remove')))),
        form));
    });
    const kindSelect = select(KINDS.map((k) => [k, kindLabel(k)]), step.nextKind);
    kindSelect.dataset.focus = `kind-${step.id}`;
    kindSelect.addEventListener('change', (e) => { step.nextKind = e.target.value; });
    const sizeLine = h('p.message-size', { 'aria-live': 'polite', id: `size-${step.id}` });
    const sizeError = h('p.field-error', { hidden: true });
    this.sizeLines.set(step.id, { line: sizeLine, error: sizeError });
    this.fields.set(`s${step.id}.size`, { showError: (text) => { sizeError.textContent = text || ''; sizeError.hidden = !text; } });
    body.append(
      step.records.length ? list : h('p.muted', null, t('emptyMessageHint')),
      sizeLine, sizeError,
      h('div.add-row', null,
        field(t('recordKind'), kindSelect),
        h('button', {
          type: 'button', 'data-focus': `add-record-${step.id}`,
          onclick: () => {
            step.records.push(newRecord(step.nextKind));
            this.render(`record-${step.id}-${step.records.length - 1}`);
          },
        }, t('addRecord'))));
  }

  // The size of the step's message, and the tag it is measured against.
  measure(step) {
    const unreadable = step.records.some((record) => {
      const problems = recordProblems(record);
      return problems.payload?.[0] === 'errHex' || problems.content?.[0] === 'errHex';
    });
    // A template is measured with the longest values its runs can give.
    let records = step.records;
    if (step.template) {
      const { rows } = this.rows();
      const d = this.draft;
      const counterLimit = Math.max(Number(d.repeat) || 0, rows ? rows.length : 0);
      records = records.map((record) => {
        const filled = copyRecord(record);
        for (const key of templateFields(record)) {
          filled.values[key] = longestRendering(record.values[key], { rows, counterLimit });
        }
        return filled;
      });
    }
    const size = unreadable ? null : encodedMessageSize(records.map(recordResource));
    const tag = this.tagOnReader();
    const capacity = tag ? tagCapacity(tag) : null;
    return { size, capacity, product: tag?.product ? String(tag.product) : '' };
  }

  updateSize(step) {
    const parts = this.sizeLines?.get(step.id);
    if (!parts) return;
    const { size, capacity, product } = this.measure(step);
    let text;
    if (size === null) text = t('sizeUnknown');
    else if (capacity === null) text = t('sizeNoTag', { size });
    else text = t('sizeOnTag', { size, capacity: size >= 255 ? capacity - 2 : capacity, product });
    parts.line.textContent = text;
    parts.line.classList.toggle('too-large', size !== null && capacity !== null && !fits(size, capacity));
  }

  // --- checks --------------------------------------------------------------

  // Every problem of the draft: { error key: [text key, parameters] }.
  problems() {
    const d = this.draft;
    const problems = {};
    if (!d.name.trim()) problems.name = ['errRequired'];
    const whole = (key, min, text) => {
      const value = String(d[key]).trim();
      if (!WHOLE.test(value)) problems[key] = ['errWholeNumber'];
      else if (Number(value) < min) problems[key] = [text];
    };
    whole('repeat', 0, 'errRepeat');
    whole('maxErrors', 0, 'errMaxErrors');
    whole('expire', 1, 'errExpire');
    const { rows, columns, error } = this.rows();
    if (error) problems.rows = error;
    for (const step of d.steps) {
      if (step.command === 'transmit_adapter' || step.command === 'transmit_tag') {
        const bytes = parseHex(step.tx);
        if (!step.tx.trim()) problems[`s${step.id}.tx`] = ['errRequired'];
        else if (bytes === null) problems[`s${step.id}.tx`] = ['errHex'];
      }
      if (step.command === 'set_password' || step.command === 'auth_password') {
        const bytes = parseHex(step.password);
        if (bytes === null || bytes.length !== 4) problems[`s${step.id}.password`] = ['errPassword'];
      }
      if (step.command === 'write_ndef') {
        step.records.forEach((record, index) => {
          for (const [key, problem] of Object.entries(recordProblems(record, { template: step.template }))) {
            problems[`s${step.id}.r${index}.${key}`] = problem;
          }
          if (!step.template) return;
          for (const key of templateFields(record)) {
            const problem = templateProblem(record.values[key], rows ? columns : null);
            if (problem && !problems[`s${step.id}.r${index}.${key}`]) problems[`s${step.id}.r${index}.${key}`] = problem;
          }
        });
        const { size, capacity, product } = this.measure(step);
        if (size !== null && capacity !== null && !fits(size, capacity)) {
          problems[`s${step.id}.size`] = ['errTooLarge', { size, capacity: size >= 255 ? capacity - 2 : capacity, product }];
        }
      }
    }
    return problems;
  }

  // Shows the problems of the fields the user has left, or of every field
  // once the job was to be queued.
  showErrors() {
    const d = this.draft;
    for (const [key, wrapper] of this.fields) {
      const problem = d.errors[key];
      const visible = problem && (d.submitted || d.touched.has(key) || key.endsWith('.size'));
      wrapper.showError(visible ? t(problem[0], problem[1]) : '');
    }
  }

  // A field was typed in: its error goes as soon as it is mended.
  recheck(key) {
    const d = this.draft;
    if (!d.errors[key] && !key.endsWith('.size')) return;
    d.errors = this.problems();
    this.showErrors();
  }

  // A field was left: its problems are shown from now on.
  leave(key) {
    const d = this.draft;
    d.touched.add(key);
    whenPointerIsUp(() => {
      d.errors = this.problems();
      if (this.root.isConnected) this.showErrors();
    });
  }

  // --- queueing ------------------------------------------------------------

  // The job as the API takes it.
  job() {
    const d = this.draft;
    return {
      job_name: d.name.trim(),
      repeat: Number(d.repeat),
      expire_after: Number(d.expire),
      max_errors: Number(d.maxErrors),
      feedback: Boolean(d.feedback),
      ...(this.rows().rows ? { rows: this.rows().rows } : {}),
      steps: d.steps.map((step) => {
        const params = {};
        if (step.command === 'transmit_adapter' || step.command === 'transmit_tag') params.tx_bytes = hexToBase64(step.tx);
        if (step.command === 'set_password' || step.command === 'auth_password') params.password = hexToBase64(step.password);
        if (step.command === 'write_ndef') {
          params.message = step.records.map(recordResource);
          if (step.template) params.template = true;
        }
        if (step.command === 'write_ndef' || step.command === 'format_default') params.verify = Boolean(step.verify);
        return { command: step.command, params };
      }),
    };
  }

  renderStatus() {
    const d = this.draft;
    clear(this.status);
    if (!d.queued) return;
    const box = h('div.queued', { role: 'status', tabindex: '-1' },
      h('p.success', null, t('jobQueued', { name: d.queued.name })),
      h('div.card-actions', null,
        d.last ? h('button', { type: 'button', 'data-focus': 'again', onclick: () => this.again() }, t('queueAgain')) : null,
        h('a', { href: `#/readers/${encodeURIComponent(this.reader.adapter.adapter_id)}/queue`, 'data-focus': 'show-queue' },
          t('showQueue'))));
    this.status.append(box);
  }

  // "Queue another like this": the form holds the last job again.
  again() {
    const d = this.draft;
    const last = d.last;
    if (!last) return;
    Object.assign(d, { ...last, steps: last.steps.map(copyStep) });
    d.errors = {};
    d.touched = new Set();
    d.submitted = false;
    d.queued = null;
    this.render('name');
  }

  async submit() {
    if (this.busy) return;
    const d = this.draft;
    d.queued = null;
    clear(this.status);
    d.submitted = true;
    d.errors = this.problems();
    this.showErrors();
    const count = Object.keys(d.errors).length;
    if (count) {
      this.status.append(h('p.field-error.form-error', { role: 'alert' }, t('fixFields', { count })));
      this.root.querySelector('[aria-invalid="true"]')?.focus();
      return;
    }
    if (this.detached) {
      this.status.append(h('p.warning', { role: 'alert' }, t('builderDetached')));
      return;
    }
    const button = this.root.querySelector('button[type="submit"]');
    this.busy = true;
    // Not disabled: the keyboard stays on the button while the job goes.
    button.setAttribute('aria-disabled', 'true');
    const job = this.job();
    try {
      const created = await api.createJob(this.reader.adapter.adapter_id, job);
      d.last = {
        name: d.name, repeat: d.repeat, expire: d.expire, maxErrors: d.maxErrors,
        feedback: d.feedback, rowsText: d.rowsText,
        steps: d.steps.map(copyStep), nextCommand: d.nextCommand,
      };
      Object.assign(d, DEFAULTS, { steps: [], errors: {}, touched: new Set(), submitted: false });
      d.queued = { name: String(created?.job_name ?? job.job_name) };
      this.render();
      this.status.querySelector('.queued')?.focus();
    } catch (err) {
      const box = errorBox(err);
      this.status.append(box);
      box.focus();
    } finally {
      this.busy = false;
      if (button.isConnected) button.removeAttribute('aria-disabled');
    }
  }
}
