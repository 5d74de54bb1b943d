// Job steps and step results as people read them: what a step will do, and
// what it did (messages and outputs of a run).
import { h } from './dom.js';
import { base64ToHex } from './bytes.js';
import { commandLabel, facts, statusBadge, uidText } from './format.js';
import { kindLabel, ndefView } from './ndef.js';
import { t } from './i18n.js';

const text = (value) => (value === undefined || value === null ? '' : String(value));

// One line per step of a job: the command and what it carries. Passwords
// are never shown.
export function stepSummary(step) {
  const params = step?.params && typeof step.params === 'object' ? step.params : {};
  const parts = [h('span.step-command', null, commandLabel(step?.command))];
  switch (step?.command) {
    case 'transmit_adapter':
    case 'transmit_tag':
      parts.push(': ', h('span.mono', null, base64ToHex(text(params.tx_bytes))));
      break;
    case 'write_ndef': {
      const records = Array.isArray(params.message) ? params.message : [];
      parts.push(': ', records.length
        ? records.map((r) => `${kindLabel(r?.type)} ${recordHeadline(r)}`.trim()).join('; ')
        : t('emptyMessage'));
      parts.push(...stepFlags(params));
      break;
    }
    case 'format_default':
      parts.push(...stepFlags(params));
      break;
    case 'set_password':
    case 'auth_password':
      parts.push(' ', h('span.muted', null, t('passwordHidden')));
      break;
    default:
      break;
  }
  return h('span.step-summary', null, parts);
}

// The marks of a step's template and verify settings.
function stepFlags(params) {
  const flags = [];
  if (params.template === true) flags.push(' ', h('span.flag', null, t('flagTemplate')));
  if (params.verify === true) flags.push(' ', h('span.flag', null, t('flagVerify')));
  return flags;
}

function recordHeadline(record) {
  const d = record?.data && typeof record.data === 'object' ? record.data : {};
  switch (record?.type) {
    case 'url': return text(d.url);
    case 'uri': return text(d.uri);
    case 'text': return quote(d.text);
    case 'phone': return text(d.phone_number);
    case 'geo': return `${text(d.latitude)}, ${text(d.longitude)}`;
    case 'vcard': return [d.first_name, d.last_name].filter(Boolean).map(text).join(' ');
    case 'mime': return text(d.type);
    case 'aar': return text(d.package_name);
    case 'poster': return `${quote(d.title)} ${text(d.uri)}`;
    case 'raw': return text(d.type);
    default: return '';
  }
}

function quote(value) {
  const s = text(value);
  return `“${s.length > 40 ? `${s.slice(0, 40)}…` : s}”`;
}

// The results of a run, one item per step. A step that the run never
// reached (the service writes its status as "unknown") says so.
export function resultsView(results) {
  if (!Array.isArray(results) || !results.length) return h('p.muted', null, t('noSteps'));
  const list = h('ol.results', null);
  results.forEach((result) => {
    const status = result?.status;
    const reached = status === 'success' || status === 'error';
    const item = h('li.result', { 'data-status': reached ? status : 'not-reached' },
      h('div.result-head', null,
        h('span.result-command', null, commandLabel(result?.command)),
        reached ? statusBadge(status) : h('span.badge.badge-unknown', null, t('notReached')),
        reached && result.message ? h('span.result-message', null, result.message) : null),
      status === 'error' && result.error ? h('p.result-error', null, String(result.error)) : null);
    const output = outputView(result?.command, result?.output);
    if (output) item.append(output);
    list.append(item);
  });
  return list;
}

export function outputView(command, output) {
  if (!output || typeof output !== 'object') return null;
  switch (command) {
    case 'read_ndef':
      return output.ndef ? h('div.output', null, ndefView(output.ndef)) : null;
    case 'get_dump':
      return dumpView(output.memory_dump);
    case 'transmit_adapter':
    case 'transmit_tag':
      return h('div.output', null, facts([[t('answer'), h('span.mono', null, base64ToHex(text(output.rx_bytes)))]]));
    case 'auth_password':
      return h('div.output', null, facts([[t('ack'), h('span.mono', null, base64ToHex(text(output.ack)))]]));
    case 'get_tags':
      return h('div.output', null, (Array.isArray(output.tags) ? output.tags : []).map(tagFacts));
    case 'check_signature':
      return signatureView(output);
    default:
      return null;
  }
}

// The originality check's answer: genuine or not, and the signature.
export function signatureView(output) {
  if (typeof output?.valid !== 'boolean') return null;
  return h('div.output.signature', { 'data-valid': String(output.valid) },
    h('p', { class: output.valid ? 'success' : 'field-error' }, output.valid ? t('genuine') : t('notGenuine')),
    output.signature ? facts([[t('signature'), h('span.mono', null, base64ToHex(text(output.signature)))]]) : null);
}

export function tagFacts(tag) {
  return facts([
    [t('uid'), h('span.mono', null, uidText(tag?.uid))],
    [t('product'), text(tag?.product)],
    [t('vendor'), text(tag?.vendor)],
    [t('atr'), tag?.atr ? h('span.mono', null, base64ToHex(text(tag.atr))) : ''],
  ], 'facts inline');
}

export function dumpView(pages) {
  const rows = Array.isArray(pages) ? pages : [];
  const details = h('details.output.dump', null, h('summary', null, t('dumpPages', { count: rows.length })));
  const table = h('table.dump-table', null,
    h('caption.visually-hidden', null, t('dumpCaption')),
    h('thead', null, h('tr', null, h('th', { scope: 'col' }, t('page')), h('th', { scope: 'col' }, t('pageData')),
      h('th', { scope: 'col' }, t('pageInfo')))),
    h('tbody', null, rows.map((row) => h('tr', null,
      h('th', { scope: 'row', class: 'mono' }, text(row?.page)),
      h('td.mono', null, text(row?.data)),
      h('td', null, text(row?.info))))));
  details.append(h('div.table-scroll', { tabindex: '0', role: 'region', 'aria-label': t('dumpCaption') }, table));
  return details;
}
