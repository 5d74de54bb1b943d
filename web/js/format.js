// Texts and small pieces shown in several views.
import { h } from './dom.js';
import { base64ToHex } from './bytes.js';
import { getLocale, t } from './i18n.js';

// "2019-03-05T14:22:01.123Z" in the reader's local time.
export function formatTime(text) {
  const date = new Date(text);
  if (!text || Number.isNaN(date.getTime())) return String(text || '');
  return new Intl.DateTimeFormat(getLocale(), {
    dateStyle: 'short', timeStyle: 'medium',
  }).format(date);
}

export function timeElement(text) {
  return h('time', { datetime: typeof text === 'string' ? text : '' }, formatTime(text));
}

export function uidText(base64) {
  return base64 ? base64ToHex(base64) : '';
}

export const COMMANDS = [
  'get_tags', 'transmit_adapter', 'transmit_tag', 'write_ndef', 'read_ndef',
  'format_default', 'lock_permanent', 'set_password', 'remove_password',
  'auth_password', 'get_dump', 'check_signature',
];

// A translated name for a service value, or the value itself.
function named(prefix, value) {
  const key = `${prefix}${value}`;
  const text = t(key);
  return text === key ? String(value ?? '') : text;
}

export const commandLabel = (command) => named('cmd_', command);
export const statusLabel = (status) => named('status_', status);

export function statusBadge(status) {
  const known = typeof status === 'string' && /^[a-z]+$/.test(status);
  return h(`span.badge.badge-${known ? status : 'unknown'}`, null, statusLabel(status));
}

export const EVENT_NAMES = [
  'tag_discovery', 'tag_release', 'adapter_discovery', 'adapter_release',
  'job_submited', 'job_activated', 'job_pended', 'job_deleted', 'job_finished',
  'job_error', 'run_started', 'run_success', 'run_error', 'server_started',
  'server_stopped',
];

export const eventLabel = (name) => named('ev_', name);

// "2 of 5", or "2 (no limit)" when the limit is 0.
export function countOfLimit(done, limit) {
  return Number(limit) > 0
    ? t('ofRepeat', { done: Number(done) || 0, repeat: Number(limit) })
    : t('noLimit', { done: Number(done) || 0 });
}

// A copy of a value from the service in which passwords are hidden: the
// console never shows a password back once it has been entered.
export function redact(value) {
  if (Array.isArray(value)) return value.map(redact);
  if (value && typeof value === 'object') {
    const out = {};
    for (const [key, inner] of Object.entries(value)) {
      out[key] = key === 'password' ? t('hidden') : redact(inner);
    }
    return out;
  }
  return value;
}

export function jsonBlock(value) {
  return h('pre.json', null, JSON.stringify(redact(value), null, 2));
}

// A definition list of label/value pairs; empty values are left out.
export function facts(pairs, className = 'facts') {
  const dl = h(`dl.${className}`, null);
  for (const [label, value] of pairs) {
    if (value === undefined || value === null || value === '') continue;
    dl.append(h('div', null, h('dt', null, label), h('dd', null, value)));
  }
  return dl;
}

// Paging controls for the list resources ("Total", "Limit", "Offset").
export function pager(list, onPage, label) {
  const total = Number(list.Total) || 0;
  const limit = Number(list.Limit) || 20;
  const offset = Math.max(0, Number(list.Offset) || 0);
  const length = Number(list.Length) || 0;
  const first = total === 0 ? 0 : offset + 1;
  const last = offset + length;
  return h('nav.pager', { 'aria-label': label },
    h('button', {
      type: 'button', disabled: offset <= 0, 'data-focus': 'page-prev',
      onclick: () => onPage(Math.max(0, offset - limit)),
    }, t('prevPage')),
    h('span.pager-range', null, t('pageRange', { first, last, total })),
    h('button', {
      type: 'button', disabled: last >= total, 'data-focus': 'page-next',
      onclick: () => onPage(offset + limit),
    }, t('nextPage')));
}
