// NDEF records: forms for the ten payload kinds in the job builder, and the
// display of records read from a tag.
import { field, h, select } from './dom.js';
import { base64ToBytes, base64ToHex, hexToBase64 } from './bytes.js';
import { facts } from './format.js';
import { t } from './i18n.js';

export const KINDS = ['url', 'text', 'uri', 'phone', 'geo', 'vcard', 'mime', 'aar', 'poster', 'raw'];

// The language names a text record accepts; any other is written as English.
export const TEXT_LANGUAGES = [
  'English', 'Russian', 'Arabic', 'Bengali', 'Chinese', 'Danish', 'Dutch',
  'Finnish', 'French', 'German', 'Greek', 'Hebrew', 'Hindi', 'Irish',
  'Italian', 'Japanese', 'Latin', 'Portuguese', 'Spanish',
];

export const TNF_NAMES = ['Empty', 'Well-Known', 'MIME media-type', 'Absolute URI',
  'External', 'Unknown', 'Unchanged', 'Reserved'];

// Fields of each kind, in the order of the form. `as` picks the control.
const FIELDS = {
  url: [{ key: 'url', as: 'url', required: true, placeholder: 'https://example.com' }],
  text: [
    { key: 'text', as: 'textarea', required: true },
    { key: 'lang', as: 'language' },
  ],
  uri: [{ key: 'uri', required: true, placeholder: 'mailto:info@example.com' }],
  phone: [{ key: 'phone_number', as: 'tel', required: true, placeholder: '+7 495 000 00 00' }],
  geo: [
    { key: 'latitude', required: true, placeholder: '55.7558', inputmode: 'decimal' },
    { key: 'longitude', required: true, placeholder: '37.6173', inputmode: 'decimal' },
  ],
  vcard: [
    { key: 'first_name', required: true }, { key: 'last_name' },
    { key: 'organization' }, { key: 'title' },
    { key: 'phone_cell', as: 'tel' }, { key: 'phone_work', as: 'tel' },
    { key: 'phone_home', as: 'tel' }, { key: 'email', as: 'email' },
    { key: 'site', as: 'url' }, { key: 'address_street' }, { key: 'address_city' },
    { key: 'address_region' }, { key: 'address_postal_code' }, { key: 'address_country' },
  ],
  mime: [
    { key: 'type', required: true, placeholder: 'text/plain' },
    { key: 'format', as: 'mimeFormat' },
    { key: 'content', as: 'textarea' },
  ],
  aar: [{ key: 'package_name', required: true, placeholder: 'com.example.app' }],
  poster: [
    { key: 'title', required: true },
    { key: 'uri', as: 'url', required: true, placeholder: 'https://example.com' },
  ],
  raw: [
    { key: 'tnf', as: 'tnf' }, { key: 'type' }, { key: 'id' },
    { key: 'payload', as: 'hex' },
  ],
};

export function newRecord(kind = 'url') {
  const values = {};
  for (const f of FIELDS[kind]) values[f.key] = '';
  if (kind === 'text') values.lang = 'English';
  if (kind === 'mime') values.format = 'ascii';
  if (kind === 'raw') values.tnf = '1';
  return { kind, values };
}

export function kindLabel(kind) {
  return t(`kind_${kind}`);
}

function fieldLabel(kind, key) {
  const specific = `nf_${kind}_${key}`;
  const text = t(specific);
  return text === specific ? t(`nf_${key}`) : text;
}

function isHexField(kind, key, values) {
  return (kind === 'raw' && key === 'payload') || (kind === 'mime' && key === 'content' && values.format === 'hex');
}

// The record as the API takes it, or the errors of the fields that could not
// be converted (only hex fields can fail here; the service checks the rest).
export function recordResource(record) {
  const { kind, values } = record;
  const data = {};
  const errors = {};
  for (const f of FIELDS[kind]) {
    const value = values[f.key] ?? '';
    if (isHexField(kind, f.key, values)) {
      const base64 = hexToBase64(value);
      if (base64 === null) errors[f.key] = t('errHex');
      else data[f.key] = base64;
    } else if (f.key === 'tnf') {
      data.tnf = Number(value);
    } else {
      data[f.key] = value;
    }
  }
  return Object.keys(errors).length ? { errors } : { resource: { type: kind, data } };
}

// The form of one record. Typing updates `record.values`; `onChange` is told
// when the form's shape must change (the MIME format switches hex/text), with
// the focus key of the control to return to. `focusPrefix` makes the keys of
// this record's controls unique.
export function recordForm(record, onChange, focusPrefix = '') {
  const { kind, values } = record;
  const wrappers = {};
  const grid = h('div.field-grid');
  for (const f of FIELDS[kind]) {
    const control = recordControl(kind, f, values, onChange);
    control.dataset.focus = `${focusPrefix}${f.key}`;
    const hint = fieldHint(kind, f.key, values);
    const wrapper = field(fieldLabel(kind, f.key), control, { hint, required: f.required });
    if (f.as === 'textarea') wrapper.classList.add('wide');
    wrappers[f.key] = wrapper;
    grid.append(wrapper);
  }
  grid.showErrors = (errors) => {
    for (const [key, wrapper] of Object.entries(wrappers)) wrapper.showError(errors?.[key]);
  };
  return grid;
}

function fieldHint(kind, key, values) {
  if (isHexField(kind, key, values)) return t('hintHex');
  if (kind === 'text' && key === 'text') return t('hintTextLines');
  if (kind === 'raw' && key === 'type') return t('hintRawText');
  if (kind === 'raw' && key === 'id') return t('hintRawId');
  return undefined;
}

function recordControl(kind, f, values, onChange) {
  const set = (event) => { values[f.key] = event.target.value; };
  const common = { value: values[f.key] ?? '', oninput: set, onchange: set, placeholder: f.placeholder };
  switch (f.as) {
    case 'textarea':
      return h('textarea', { rows: 3, ...common, spellcheck: kind === 'text' ? 'true' : 'false' });
    case 'language':
      return h('select', { onchange: set }, TEXT_LANGUAGES.map((name) =>
        h('option', { value: name, selected: name === values[f.key] }, t(`lang_${name}`))));
    case 'mimeFormat': {
      const control = select([['ascii', t('mimeAscii')], ['hex', t('mimeHex')]], values[f.key]);
      control.addEventListener('change', (event) => {
        values[f.key] = event.target.value;
        values.content = '';
        onChange(control.dataset.focus);
      });
      return control;
    }
    case 'tnf':
      return h('select', { onchange: set }, TNF_NAMES.slice(0, 7).map((name, i) =>
        h('option', { value: String(i), selected: String(i) === String(values[f.key]) }, `${i} — ${name}`)));
    case 'hex':
      return h('input', { type: 'text', spellcheck: 'false', autocomplete: 'off', class: 'mono', ...common });
    case 'url':
    case 'tel':
    case 'email':
      return h('input', { type: f.as, autocomplete: 'off', ...common });
    default:
      return h('input', { type: 'text', autocomplete: 'off', inputmode: f.inputmode, ...common });
  }
}

// --- showing records read from a tag -------------------------------------

// An NdefResource ({"read_only", "message"}) or a bare list of records.
export function ndefView(ndef) {
  const records = Array.isArray(ndef) ? ndef : (ndef?.message || []);
  const wrapper = h('div.ndef');
  if (!Array.isArray(ndef) && ndef && typeof ndef.read_only === 'boolean') {
    wrapper.append(h('p.ndef-access', ndef.read_only ? t('ndefReadOnly') : t('ndefWritable')));
  }
  if (!records.length) {
    wrapper.append(h('p.muted', t('ndefEmpty')));
    return wrapper;
  }
  const list = h('ol.records');
  for (const record of records) list.append(h('li', recordView(record)));
  wrapper.append(list);
  return wrapper;
}

export function recordView(record) {
  const kind = record?.type;
  const data = record?.data || {};
  const title = FIELDS[kind] ? kindLabel(kind) : String(kind);
  const pairs = [];
  if (kind === 'raw') {
    pairs.push([fieldLabel('raw', 'tnf'), `${data.tnf} — ${TNF_NAMES[data.tnf] ?? ''}`]);
    pairs.push([fieldLabel('raw', 'type'), data.type]);
    pairs.push([fieldLabel('raw', 'id'), data.id]);
    pairs.push([fieldLabel('raw', 'payload'), h('span.mono', base64ToHex(data.payload))]);
    const text = printable(data.payload);
    if (text) pairs.push([t('asText'), text]);
  } else if (kind === 'mime') {
    pairs.push([fieldLabel('mime', 'type'), data.type]);
    if (data.format === 'hex') {
      pairs.push([fieldLabel('mime', 'content'), h('span.mono', base64ToHex(data.content))]);
      const text = printable(data.content);
      if (text) pairs.push([t('asText'), h('span.pre', text)]);
    } else {
      pairs.push([fieldLabel('mime', 'content'), h('span.pre', data.content)]);
    }
  } else if (kind === 'text') {
    pairs.push([fieldLabel('text', 'text'), h('span.pre', data.text)]);
    pairs.push([fieldLabel('text', 'lang'), data.lang ? t(`lang_${data.lang}`) : '']);
  } else if (FIELDS[kind]) {
    for (const f of FIELDS[kind]) pairs.push([fieldLabel(kind, f.key), data[f.key]]);
  } else {
    pairs.push([t('data'), JSON.stringify(data)]);
  }
  return h('div.record', h('p.record-kind', title), facts(pairs));
}

// The bytes as text when they are printable UTF-8, else ''.
function printable(base64) {
  const bytes = base64ToBytes(base64);
  if (!bytes || !bytes.length) return '';
  try {
    const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    return /^[^\p{Cc}]*$/u.test(text.replace(/[\r\n\t]/g, '')) ? text : '';
  } catch {
    return '';
  }
}
