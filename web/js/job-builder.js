// The job builder of one reader: name, repeat, expiry and an ordered list of
// steps, each with the form of its command.
import { clear, field, h, select } from './dom.js';
import { hexToBase64 } from './bytes.js';
import { api } from './api.js';
import { COMMANDS, commandLabel } from './format.js';
import { KINDS, kindLabel, newRecord, recordForm, recordResource } from './ndef.js';
import { t } from './i18n.js';
import { errorBox } from './notices.js';

const TAG_FAMILIES = [['ntag21x', 'NXP NTAG21x'], ['ntag203', 'NXP NTAG203']];

// The model of the form survives language switches and re-renders.
const drafts = new Map();

export function draftFor(adapterId) {
  if (!drafts.has(adapterId)) {
    drafts.set(adapterId, { name: '', repeat: '1', expire: '3600', steps: [], nextCommand: 'write_ndef' });
  }
  return drafts.get(adapterId);
}

let stepIds = 0;
function newStep(command) {
  stepIds += 1;
  return { id: stepIds, command, tx: '', password: '', family: '', snippet: '', records: command === 'write_ndef' ? [newRecord('url')] : [], nextKind: 'url' };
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

export class JobBuilder {
  // reader: { adapter, tags } from the console's reader list.
  constructor(reader, { onQueued }) {
    this.reader = reader;
    this.onQueued = onQueued;
    this.draft = draftFor(reader.adapter.adapter_id);
    this.root = h('section.builder', { 'aria-labelledby': 'builder-title' });
    this.snippetCache = new Map();
  }

  mount(container) {
    container.append(this.root);
    this.render();
  }

  render(focusKey) {
    const d = this.draft;
    clear(this.root);
    this.stepForms = [];
    const form = h('form', { novalidate: true, onsubmit: (e) => { e.preventDefault(); this.submit(); } });
    const name = field(t('jobName'), h('input', {
      type: 'text', value: d.name, autocomplete: 'off', oninput: (e) => { d.name = e.target.value; },
    }), { required: true });
    const repeat = field(t('repeat'), h('input', {
      type: 'number', min: '0', step: '1', value: d.repeat, inputmode: 'numeric',
      oninput: (e) => { d.repeat = e.target.value; },
    }), { hint: t('repeatHint') });
    const expire = field(t('expireAfter'), h('input', {
      type: 'number', step: '1', value: d.expire, inputmode: 'numeric',
      oninput: (e) => { d.expire = e.target.value; },
    }), { hint: t('expireHint'), required: true });
    this.jobFields = { name, repeat, expire };

    const steps = h('ol.steps');
    d.steps.forEach((step, index) => steps.append(this.stepItem(step, index)));

    const addSelect = select(COMMANDS.map((c) => [c, commandLabel(c)]), d.nextCommand);
    addSelect.addEventListener('change', (e) => { d.nextCommand = e.target.value; });
    const addField = field(t('newStepCommand'), addSelect);
    const addButton = h('button', {
      type: 'button', 'data-focus': 'add-step',
      onclick: () => {
        const step = newStep(d.nextCommand);
        d.steps.push(step);
        this.render(`step-${step.id}`);
      },
    }, t('addStep'));

    this.status = h('div.form-status', { 'aria-live': 'polite' });
    form.append(
      h('h2', { id: 'builder-title' }, t('newJobTitle')),
      h('div.field-grid', name, repeat, expire),
      h('fieldset.steps-box',
        h('legend', t('steps')),
        d.steps.length ? steps : h('p.muted', t('noStepsYet')),
        h('div.add-row', addField, addButton)),
      h('div.form-actions', h('button.primary', { type: 'submit' }, t('queueJob'))),
      this.status,
    );
    this.root.append(form);
    if (focusKey) this.root.querySelector(`[data-focus="${focusKey}"]`)?.focus();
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
    const buttons = h('div.step-buttons',
      h('button', {
        type: 'button', disabled: index === 0, 'data-focus': `up-${step.id}`,
        'aria-label': t('moveUpLabel', { title }), onclick: () => move(-1),
      }, t('moveUp')),
      h('button', {
        type: 'button', disabled: index === count - 1, 'data-focus': `down-${step.id}`,
        'aria-label': t('moveDownLabel', { title }), onclick: () => move(1),
      }, t('moveDown')),
      h('button', {
        type: 'button', 'aria-label': t('removeLabel', { title }),
        onclick: () => {
          d.steps.splice(index, 1);
          const next = d.steps[Math.min(index, d.steps.length - 1)];
          this.render(next ? `step-${next.id}` : 'add-step');
        },
      }, t('remove')));
    const body = h('div.step-body');
    const formParts = this.stepBody(step, body);
    const item = h('li.step',
      h('div.step-head', h('h3', { tabindex: '-1', 'data-focus': `step-${step.id}` }, title), buttons),
      body);
    this.stepForms.push({ step, ...formParts });
    return item;
  }

  stepBody(step, body) {
    const about = t(`cmdAbout_${step.command}`);
    body.append(h(step.command === 'lock_permanent' ? 'p.warning' : 'p.hint', about));
    switch (step.command) {
      case 'transmit_adapter':
      case 'transmit_tag':
        return this.transmitForm(step, body);
      case 'set_password':
      case 'auth_password': {
        const input = h('input', {
          type: 'password', class: 'mono', autocomplete: 'off', spellcheck: 'false',
          value: step.password, oninput: (e) => { step.password = e.target.value; },
        });
        const wrapper = field(t('passwordHex'), input, { hint: t('passwordHint'), required: true });
        body.append(h('div.field-grid', wrapper));
        return { password: wrapper };
      }
      case 'write_ndef':
        return this.ndefForm(step, body);
      default:
        return {};
    }
  }

  transmitForm(step, body) {
    const input = h('input', {
      type: 'text', class: 'mono', autocomplete: 'off', spellcheck: 'false', value: step.tx,
      placeholder: step.command === 'transmit_tag' ? '30 04' : 'FF CA 00 00 00',
      oninput: (e) => { step.tx = e.target.value; },
    });
    const bytes = field(t('txBytes'), input, { hint: t('hintHex'), required: true });
    const snippets = h('div.snippets');
    body.append(h('div.field-grid', bytes), snippets);
    this.renderSnippets(step, snippets, input);
    return { tx: bytes };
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
    const group = h('fieldset.snippet-box', h('legend', t('snippets')));
    if (familySelect) group.append(field(t('tagFamily'), familySelect));
    if (list instanceof Error) {
      group.append(errorBox(list));
      box.append(group);
      return;
    }
    if (!list.length) {
      group.append(h('p.muted', t('noSnippets')));
      box.append(group);
      return;
    }
    const options = list.map((s, i) => [String(i), `${s.name} — ${s.code}${query.usage_id ? '' : ` (${s.usage_name})`}`]);
    if (!options.some(([v]) => v === step.snippet)) step.snippet = '0';
    const chooser = select(options, step.snippet);
    const description = h('p.hint', { 'aria-live': 'polite' });
    const describe = () => { description.textContent = list[Number(step.snippet)]?.description || ''; };
    chooser.addEventListener('change', (e) => { step.snippet = e.target.value; describe(); });
    describe();
    const insert = h('button', {
      type: 'button',
      onclick: () => {
        const snippet = list[Number(step.snippet)];
        if (!snippet) return;
        step.tx = snippet.code;
        input.value = snippet.code;
        input.focus();
      },
    }, t('insertSnippet'));
    group.append(h('div.add-row', field(t('snippet'), chooser), insert), description);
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
    const list = h('ol.records-edit');
    const recordForms = [];
    step.records.forEach((record, index) => {
      const title = t('recordTitle', { n: index + 1, kind: kindLabel(record.kind) });
      const form = recordForm(record, (focusKey) => this.render(focusKey), `record-${step.id}-${index}-`);
      recordForms.push(form);
      const move = (delta) => {
        const target = index + delta;
        [step.records[index], step.records[target]] = [step.records[target], step.records[index]];
        this.render(`record-${step.id}-${target}`);
      };
      list.append(h('li.record-edit',
        h('div.step-head',
          h('h4', { tabindex: '-1', 'data-focus': `record-${step.id}-${index}` }, title),
          h('div.step-buttons',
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
    kindSelect.addEventListener('change', (e) => { step.nextKind = e.target.value; });
    body.append(
      step.records.length ? list : h('p.muted', t('emptyMessageHint')),
      h('div.add-row',
        field(t('recordKind'), kindSelect),
        h('button', {
          type: 'button', 'data-focus': `add-record-${step.id}`,
          onclick: () => {
            step.records.push(newRecord(step.nextKind));
            this.render(`record-${step.id}-${step.records.length - 1}`);
          },
        }, t('addRecord'))));
    return { records: recordForms };
  }

  // The job as the API takes it, or null after showing what is wrong.
  collect() {
    const d = this.draft;
    let ok = true;
    const whole = (text, wrapper) => {
      const value = String(text).trim();
      if (!/^-?\d+$/.test(value)) {
        wrapper.showError(t('errWholeNumber'));
        ok = false;
        return 0;
      }
      wrapper.showError('');
      return Number(value);
    };
    const job = {
      job_name: d.name.trim(),
      repeat: whole(d.repeat, this.jobFields.repeat),
      expire_after: whole(d.expire, this.jobFields.expire),
      steps: [],
    };
    for (const { step, tx, password, records } of this.stepForms) {
      const params = {};
      if (tx) {
        const base64 = hexToBase64(step.tx);
        tx.showError(base64 === null ? t('errHex') : '');
        if (base64 === null) ok = false;
        params.tx_bytes = base64 ?? '';
      }
      if (password) {
        const base64 = hexToBase64(step.password);
        password.showError(base64 === null ? t('errHex') : '');
        if (base64 === null) ok = false;
        params.password = base64 ?? '';
      }
      if (records) {
        params.message = [];
        step.records.forEach((record, i) => {
          const converted = recordResource(record);
          records[i].showErrors(converted.errors);
          if (converted.errors) ok = false;
          else params.message.push(converted.resource);
        });
      }
      job.steps.push({ command: step.command, params });
    }
    if (!ok) {
      this.root.querySelector('[aria-invalid="true"]')?.focus();
      return null;
    }
    return job;
  }

  async submit() {
    clear(this.status);
    const job = this.collect();
    if (!job) {
      this.status.append(h('p.field-error', t('fixFields')));
      return;
    }
    const button = this.root.querySelector('button[type="submit"]');
    button.disabled = true;
    try {
      const created = await api.createJob(this.reader.adapter.adapter_id, job);
      this.status.append(h('p.success', { role: 'status' }, t('jobQueued', { name: created?.job_name ?? job.job_name }), ' ',
        h('a', { href: `#/readers/${encodeURIComponent(this.reader.adapter.adapter_id)}/queue` }, t('showQueue'))));
      this.onQueued?.(created);
    } catch (err) {
      const box = errorBox(err);
      this.status.append(box);
      box.focus();
    } finally {
      button.disabled = false;
    }
  }
}
