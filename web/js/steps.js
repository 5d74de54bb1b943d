// Job steps and step results as people read them: what a step will do, and
// what it did (messages and outputs of a run).
import { h } from './dom.js';
import { base64ToHex } from './bytes.js';
import { commandLabel, facts, statusBadge, uidText } from './format.js';
import { kindLabel, ndefView } from './ndef.js';
import { t } from './i18n.js';

// One line per step of a job: the command and what it carries. Passwords
// are never shown.
export function stepSummary(step) {
  const params = step?.params || {};
  const parts = [h('span.step-command', commandLabel(step?.command))];
  switch (step?.command) {
    case 'transmit_adapter':
    case 'transmit_tag':
      parts.push(': ', h('span.mono', base64ToHex(params.tx_bytes || '')));
      break;
    case 'write_ndef': {
      const records = params.message || [];
      parts.push(': ', records.length
        ? records.map((r) => `${kindLabel(r.type)} ${recordHeadline(r)}`.trim()).join('; ')
        : t('emptyMessage'));
      break;
    }
    case 'set_password':
    case 'auth_password':
      parts.push(' ', h('span.muted', t('passwordHidden')));
      break;
    default:
      break;
  }
  return h('span.step-summary', parts);
}

function recordHeadline(record) {
  const d = record?.data || {};
  switch (record?.type) {
    case 'url': return d.url;
    case 'uri': return d.uri;
    case 'text': return quote(d.text);
    case 'phone': return d.phone_number;
    case 'geo': return `${d.latitude}, ${d.longitude}`;
    case 'vcard': return [d.first_name, d.last_name].filter(Boolean).join(' ');
    case 'mime': return d.type;
    case 'aar': return d.package_name;
    case 'poster': return `${quote(d.title)} ${d.uri || ''}`;
    case 'raw': return d.type ? `${d.type}` : '';
    default: return '';
  }
}

function quote(text) {
  const s = String(text ?? '');
  return `“${s.length > 40 ? `${s.slice(0, 40)}…` : s}”`;
}

// The results of a run, one item per step.
export function resultsView(results) {
  if (!results || !results.length) return h('p.muted', t('noSteps'));
  const list = h('ol.results');
  results.forEach((result) => {
    const status = result.status || '';
    const item = h('li.result',
      h('div.result-head',
        h('span.result-command', commandLabel(result.command)),
        status ? statusBadge(status) : h('span.badge.badge-unknown', t('notReached')),
        result.message ? h('span.result-message', result.message) : null),
    );
    const output = outputView(result.command, result.output);
    if (output) item.append(output);
    list.append(item);
  });
  return list;
}

export function outputView(command, output) {
  if (!output || typeof output !== 'object') return null;
  switch (command) {
    case 'read_ndef':
      return output.ndef ? h('div.output', ndefView(output.ndef)) : null;
    case 'get_dump':
      return dumpView(output.memory_dump);
    case 'transmit_adapter':
    case 'transmit_tag':
      return h('div.output', facts([[t('answer'), h('span.mono', base64ToHex(output.rx_bytes || ''))]]));
    case 'auth_password':
      return h('div.output', facts([[t('ack'), h('span.mono', base64ToHex(output.ack || ''))]]));
    case 'get_tags':
      return h('div.output', (output.tags || []).map(tagFacts));
    default:
      return null;
  }
}

export function tagFacts(tag) {
  return facts([
    [t('uid'), h('span.mono', uidText(tag?.uid))],
    [t('product'), tag?.product],
    [t('vendor'), tag?.vendor],
    [t('atr'), tag?.atr ? h('span.mono', base64ToHex(tag.atr)) : ''],
  ], 'facts inline');
}

function dumpView(pages) {
  const rows = pages || [];
  const details = h('details.output.dump', h('summary', t('dumpPages', { count: rows.length })));
  const table = h('table.dump-table',
    h('caption.visually-hidden', t('dumpCaption')),
    h('thead', h('tr', h('th', { scope: 'col' }, t('page')), h('th', { scope: 'col' }, t('pageData')),
      h('th', { scope: 'col' }, t('pageInfo')))),
    h('tbody', rows.map((row) => h('tr',
      h('th', { scope: 'row', class: 'mono' }, row.page),
      h('td.mono', row.data),
      h('td', row.info)))));
  details.append(h('div.table-scroll', { tabindex: '0', role: 'region', 'aria-label': t('dumpCaption') }, table));
  return details;
}
