// The console's texts in English and Russian. The chosen language is kept in
// the browser, sent to the service over the event stream and named in every
// request.
import { en } from './texts-en.js';
import { ru } from './texts-ru.js';

const CATALOGUES = { en, ru };
const STORAGE_KEY = 'ostrel.console.locale';

function initialLocale() {
  try {
    const stored = localStorage.getItem(STORAGE_KEY);
    if (stored in CATALOGUES) return stored;
  } catch {
    // storage may be unavailable; use the browser's language
  }
  return (navigator.language || '').toLowerCase().startsWith('ru') ? 'ru' : 'en';
}

let locale = initialLocale();

export function getLocale() {
  return locale;
}

export function setLocale(next) {
  if (!(next in CATALOGUES)) return;
  locale = next;
  try {
    localStorage.setItem(STORAGE_KEY, next);
  } catch {
    // not kept across visits then
  }
}

// The text of `key` with {name} placeholders filled. Texts that depend on a
// number are objects of plural forms, chosen by `params.count`.
export function t(key, params = {}) {
  let text = CATALOGUES[locale][key] ?? en[key];
  if (text === undefined) return key;
  if (typeof text === 'object') {
    const form = new Intl.PluralRules(locale).select(Number(params.count) || 0);
    text = text[form] ?? text.other;
  }
  return text.replace(/\{(\w+)\}/g, (match, name) => (name in params ? String(params[name]) : match));
}

// Texts written in the page itself carry data-i18n (text) or
// data-i18n-aria-label (accessible name).
export function applyStaticTexts() {
  document.documentElement.lang = locale;
  for (const el of document.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
  for (const el of document.querySelectorAll('[data-i18n-aria-label]')) {
    el.setAttribute('aria-label', t(el.dataset.i18nAriaLabel));
  }
}
