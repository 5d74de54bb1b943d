// NDEF records: forms for the ten payload kinds in the job builder with the
// checks of their fields, and the display of records read from a tag.
import { field, h, select } from './dom.js';
import { base64ToBytes, base64ToHex, hexToBase64 } from './bytes.js';
import { facts } from './format.js';
import { t } from './i18n.js';
import { hasPlaceholders } from './template.js';

export const KINDS = ['url', 'text', 'uri', 'phone', 'geo', 'vcard', 'mime', 'aar', 'poster', 'raw'];

// The language names a text record accepts; any other is written as English.
export const TEXT_LANGUAGES = [
  'English', 'Russian', 'Arabic', 'Bengali', 'Chinese', 'Danish', 'Dutch',
  'Finnish', 'French', 'German', 'Greek', 'Hebrew', 'Hindi', 'Irish',
  'Italian', 'Japanese', 'Latin', 'Portuguese', 'Spanish',
];

export const TNF_NAMES = ['Empty', 'Well-Known', 'MIME media-type', 'Absolute URI',
  'External', 'Unknown', 'Unchanged', 'Reserved'];

// Shapes of field values. Each check gives null when the value is fine, or
// [text key, parameters] for the message.
const WEB_ADDRESS = /^https?:\/\/[^\s/?#]+[^\s]*$/i;
const URI = /^[a-z][a-z0-9+.-]*:[^\s]+$/i;
const NUMBER = /^[+-]?(\d+(\.\d*)?|\.\d+)$/;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const PHONE = /^\+?[\d\s().-]+$/;
const MIME_TYPE = /^[a-z0-9][a-z0-9!#$&^_.+-]*\/[a-z0-9][a-z0-9!#$&^_.+-]*$/i;
const PACKAGE = /^[a-z][a-z0-9_]*(\.[a-z][a-z0-9_]*)+$/i;

const checks = {
  webAddress: (v) => (WEB_ADDRESS.test(v) ? null : ['errUrl']),
  uri: (v) => (URI.test(v) ? null : ['errUri']),
  phone: (v) => (PHONE.test(v) && (v.match(/\d/g) || []).length >= 3 ? null : ['errPhone']),
  email: (v) => (EMAIL.test(v) ? null : ['errEmail']),
  mime: (v) => (MIME_TYPE.test(v) ? null : ['errMimeType']),
  package: (v) => (PACKAGE.test(v) ? null : ['errPackage']),
  latitude: (v) => (NUMBER.test(v) && Math.abs(Number(v)) <= 90 ? null : ['errLatitude']),
  longitude: (v) => (NUMBER.test(v) && Math.abs(Number(v)) <= 180 ? null : ['errLongitude']),
};

// Fields of each kind, in the order of the form. `as` picks the control,
// `check` the shape a non-empty value must have.
const FIELDS = {
  url: [{ key: 'url', as: 'url', required: true, check: 'webAddress', placeholder: 'https://example.com' }],
  text: [
    { key: 'text', as: 'textarea', required: true },
    { key: 'lang', as: 'language' },
  ],
  uri: [{ key: 'uri', required: true, check: 'uri', placeholder: 'mailto:info@example.com' }],
  phone: [{ key: 'phone_number', as: 'tel', required: true, check: 'phone', placeholder: '+7 495 000 00 00' }],
  geo: [
    { key: 'latitude', required: true, check: 'latitude', placeholder: '55.7558', inputmode: 'decimal' },
    { key: 'longitude', required: true, check: 'longitude', placeholder: '37.6173', inputmode: 'decimal' },
  ],
  vcard: [
    { key: 'first_name', required: true }, { key: 'last_name' },
    { key: 'organization' }, { key: 'title' },
    { key: 'phone_cell', as: 'tel', check: 'phone' }, { key: 'phone_work', as: 'tel', check: 'phone' },
    { key: 'phone_home', as: 'tel', check: 'phone' }, { key: 'email', as: 'email', check: 'email' },
    { key: 'site', as: 'url', check: 'webAddress' }, { key: 'address_street' }, { key: 'address_city' },
    { key: 'address_region' }, { key: 'address_postal_code' }, { key: 'address_country' },
  ],
  mime: [
    { key: 'type', required: true, check: 'mime', placeholder: 'text/plain' },
    { key: 'format', as: 'mimeFormat' },
    { key: 'content', as: 'textarea' },
  ],
  aar: [{ key: 'package_name', required: true, check: 'package', placeholder: 'com.example.app' }],
  poster: [
    { key: 'title', required: true },
    { key: 'uri', as: 'url', required: true, check: 'uri', placeholder: 'https://example.com' },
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

export function copyRecord(record) {
  return { kind: record.kind, values: { ...record.values } };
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

// What is wrong with the record's fields, as { field key: [text key,
// parameters] }; empty when nothing is. The service checks the same and
// more, but answers with its own texts and only the first problem. In a
// template a field with placeholders gets its shape only when a run fills
// them in: the service checks it then.
export function recordProblems(record, { template = false } = {}) {
  const { kind, values } = record;
  const problems = {};
  for (const f of FIELDS[kind] || []) {
    const value = String(values[f.key] ?? '').trim();
    if (isHexField(kind, f.key, values)) {
      if (hexToBase64(values[f.key] ?? '') === null) problems[f.key] = ['errHex'];
    } else if (f.required && !value) {
      problems[f.key] = ['errRequired'];
    } else if (value && f.check && !(template && hasPlaceholders(value))) {
      const problem = checks[f.check](value);
      if (problem) problems[f.key] = problem;
    }
  }
  if (kind === 'raw') Object.assign(problems, rawProblems(values, problems));
  return problems;
}

// A raw record's TNF decides what it needs: Empty (0) carries nothing;
// Well-Known, MIME, Absolute URI and External (1-4) need a type; Unknown (5)
// has none; Unchanged (6) exists only inside chunked records. Every TNF but
// Empty needs a payload.
function rawProblems(values, known) {
  const tnf = Number(values.tnf);
  const problems = {};
  const filled = (key) => String(values[key] ?? '').trim() !== '';
  if (tnf === 6) problems.tnf = ['errTnfUnchanged'];
  if (tnf === 0) {
    for (const key of ['type', 'id', 'payload']) if (filled(key)) problems[key] = ['errRawEmpty'];
    return problems;
  }
  if (tnf >= 1 && tnf <= 4 && !filled('type')) problems.type = ['errRawType', { tnf: `${tnf} (${TNF_NAMES[tnf]})` }];
  if (tnf === 5 && filled('type')) problems.type = ['errRawNoType'];
  if (!known.payload && !filled('payload')) problems.payload = ['errRawPayload'];
  return problems;
}

// The record as the API takes it. Call it on a record without problems.
export function recordResource(record) {
  const { kind, values } = record;
  const data = {};
  for (const f of FIELDS[kind]) {
    const value = values[f.key] ?? '';
    if (isHexField(kind, f.key, values)) data[f.key] = hexToBase64(value) ?? '';
    else if (f.key === 'tnf') data.tnf = Number(value);
    else data[f.key] = value;
  }
  return { type: kind, data };
}

// The text fields of a record whose values may be templates (hex fields
// and choices are not).
export function templateFields(record) {
  const { kind, values } = record;
  return (FIELDS[kind] || []).filter((f) => !isHexField(kind, f.key, values) &&
    !['language', 'mimeFormat', 'tnf'].includes(f.as)).map((f) => f.key);
}

// A record of the builder from a record resource (as a tag's NDEF message
// holds it): the inverse of recordResource. Kinds the builder does not know
// give null.
export function recordFromResource(resource) {
  const kind = resource?.type;
  if (!FIELDS[kind]) return null;
  const data = resource.data && typeof resource.data === 'object' ? resource.data : {};
  const record = newRecord(kind);
  if (kind === 'mime' && data.format === 'hex') record.values.format = 'hex';
  for (const f of FIELDS[kind]) {
    const value = data[f.key];
    if (value === undefined || value === null) continue;
    record.values[f.key] = isHexField(kind, f.key, record.values) ? base64ToHex(String(value)) : String(value);
  }
  return record;
}

// The form of one record. Typing updates `record.values` and calls
// `onInput(key)`; `onChange(focusKey)` is told when the form's shape must
// change (the MIME format switches hex/text), with the focus key of the
// control to return to. `focusPrefix` makes the keys of this record's
// controls unique. The grid's `fields` map each field key to its wrapper.
export function recordForm(record, { onChange, onInput, onLeave }, focusPrefix = '') {
  const { kind, values } = record;
  const grid = h('div.field-grid', null);
  grid.fields = {};
  for (const f of FIELDS[kind]) {
    const control = recordControl(kind, f, values, onChange, onInput);
    control.dataset.focus = `${focusPrefix}${f.key}`;
    control.addEventListener('change', () => onLeave?.(f.key));
    const hint = fieldHint(kind, f.key, values);
    const wrapper = field(fieldLabel(kind, f.key), control, { hint, required: f.required });
    if (f.as === 'textarea') wrapper.classList.add('wide');
    grid.fields[f.key] = wrapper;
    grid.append(wrapper);
  }
  return grid;
}

function fieldHint(kind, key, values) {
  if (isHexField(kind, key, values)) return t('hintHex');
  if (kind === 'text' && key === 'text') return t('hintTextLines');
  if (kind === 'raw' && key === 'type') return t('hintRawText');
  if (kind === 'raw' && key === 'id') return t('hintRawId');
  if (kind === 'url' || (kind === 'vcard' && key === 'site')) return t('hintUrl');
  if (kind === 'uri' || (kind === 'poster' && key === 'uri')) return t('hintUri');
  if (kind === 'geo') return t('hintDegrees');
  return undefined;
}

function recordControl(kind, f, values, onChange, onInput) {
  const set = (event) => {
    values[f.key] = event.target.value;
    onInput?.(f.key);
  };
  const common = { value: values[f.key] ?? '', oninput: set, placeholder: f.placeholder };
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

// An NdefResource ({"read_only", "message"}, and from a tag discovery also
// "size" and "capacity"), or a bare list of records.
export function ndefView(ndef) {
  const records = Array.isArray(ndef) ? ndef : (Array.isArray(ndef?.message) ? ndef.message : []);
  const wrapper = h('div.ndef', null);
  if (!Array.isArray(ndef) && ndef && typeof ndef === 'object') {
    const about = [];
    if (typeof ndef.read_only === 'boolean') about.push(ndef.read_only ? t('ndefReadOnly') : t('ndefWritable'));
    if (Number.isInteger(ndef.size)) {
      about.push(Number.isInteger(ndef.capacity)
        ? t('ndefSizeOf', { size: ndef.size, capacity: ndef.capacity })
        : t('ndefSize', { size: ndef.size }));
    }
    if (about.length) wrapper.append(h('p.ndef-access', null, about.join(' · ')));
  }
  const shown = records.filter((r) => !(r?.type === 'raw' && Number(r?.data?.tnf) === 0 && !r.data.payload));
  if (!shown.length) {
    wrapper.append(h('p.muted', null, t('ndefEmpty')));
    return wrapper;
  }
  const list = h('ol.records', null);
  for (const record of shown) list.append(h('li', null, recordView(record)));
  wrapper.append(list);
  return wrapper;
}

// A web address as a link the browser follows only when it is clicked, in a
// new tab, without telling the target where it came from; any other text
// stays text.
function addressView(text) {
  const value = String(text ?? '');
  if (!/^https?:\/\//i.test(value)) return value;
  try {
    const url = new URL(value);
    return h('a', { href: url.href, rel: 'noopener noreferrer nofollow', target: '_blank', referrerpolicy: 'no-referrer' }, value);
  } catch {
    return value;
  }
}

export function recordView(record) {
  const kind = record?.type;
  const data = record?.data && typeof record.data === 'object' ? record.data : {};
  const title = FIELDS[kind] ? kindLabel(kind) : String(kind);
  const pairs = [];
  if (kind === 'raw') {
    pairs.push([fieldLabel('raw', 'tnf'), `${data.tnf} — ${TNF_NAMES[data.tnf] ?? ''}`]);
    pairs.push([fieldLabel('raw', 'type'), data.type]);
    pairs.push([fieldLabel('raw', 'id'), data.id]);
    pairs.push([fieldLabel('raw', 'payload'), h('span.mono', null, base64ToHex(data.payload))]);
    const text = printable(data.payload);
    if (text) pairs.push([t('asText'), text]);
  } else if (kind === 'mime') {
    pairs.push([fieldLabel('mime', 'type'), data.type]);
    if (data.format === 'hex') {
      pairs.push([fieldLabel('mime', 'content'), h('span.mono', null, base64ToHex(data.content))]);
      const text = printable(data.content);
      if (text) pairs.push([t('asText'), h('span.pre', null, text)]);
    } else {
      pairs.push([fieldLabel('mime', 'content'), h('span.pre', null, data.content)]);
    }
  } else if (kind === 'text') {
    pairs.push([fieldLabel('text', 'text'), h('span.pre', null, data.text)]);
    pairs.push([fieldLabel('text', 'lang'), data.lang ? t(`lang_${data.lang}`) : '']);
  } else if (kind === 'url' || kind === 'poster') {
    for (const f of FIELDS[kind]) {
      const value = data[f.key];
      pairs.push([fieldLabel(kind, f.key), f.as === 'url' ? addressView(value) : value]);
    }
  } else if (kind === 'vcard') {
    for (const f of FIELDS.vcard) {
      pairs.push([fieldLabel(kind, f.key), f.key === 'site' ? addressView(data[f.key]) : data[f.key]]);
    }
  } else if (FIELDS[kind]) {
    for (const f of FIELDS[kind]) pairs.push([fieldLabel(kind, f.key), data[f.key]]);
  } else {
    pairs.push([t('data'), JSON.stringify(data)]);
  }
  return h('div.record', null, h('p.record-kind', null, title), facts(pairs));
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
