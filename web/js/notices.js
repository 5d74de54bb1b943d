// Messages to the user: errors of the service as its own texts (the
// translated "error_message" with its "error_info"), and short notes.
import { h } from './dom.js';
import { t } from './i18n.js';

export function errorBox(err) {
  const title = err?.title || err?.message || String(err);
  const info = err?.title ? err.info : '';
  return h('div.error-box', { role: 'alert', tabindex: '-1' },
    h('p.error-title', null, title),
    info ? h('p.error-info', null, info) : null);
}

const MAX_NOTICES = 4;

function addNotice(box, key) {
  const area = document.getElementById('notices');
  if (key) {
    box.dataset.notice = key;
    area.querySelector(`[data-notice="${CSS.escape(key)}"]`)?.remove();
  }
  box.classList.add('notice');
  box.append(h('button.close', {
    type: 'button', 'aria-label': t('dismiss'),
    onclick: () => {
      const next = box.nextElementSibling || box.previousElementSibling;
      box.remove();
      // The keyboard stays in the notices, or goes back to the page.
      (next?.querySelector('button.close') || document.getElementById('main')).focus();
    },
  }, '×'));
  area.prepend(box);
  while (area.children.length > MAX_NOTICES) area.lastElementChild.remove();
  return box;
}

export function showError(err) {
  return addNotice(errorBox(err));
}

// A note that stays until it is dismissed; a newer note with the same key
// replaces it.
export function showNote(key, ...content) {
  return addNotice(h('div.note-box', { role: 'status', tabindex: '-1' }, content), key);
}

export function clearNotices() {
  document.getElementById('notices')?.replaceChildren();
}
