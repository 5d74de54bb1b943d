// Messages to the user: errors of the service as its own texts (the
// translated "error_message" with its "error_info"), and short notes.
import { h } from './dom.js';
import { t } from './i18n.js';

export function errorBox(err) {
  const title = err?.title || err?.message || String(err);
  const info = err?.title ? err.info : '';
  return h('div.error-box', { role: 'alert', tabindex: '-1' },
    h('p.error-title', title),
    info ? h('p.error-info', info) : null);
}

const MAX_NOTICES = 4;

export function showError(err) {
  const area = document.getElementById('notices');
  const box = errorBox(err);
  box.classList.add('notice');
  box.append(h('button.close', {
    type: 'button', 'aria-label': t('dismiss'),
    onclick: () => box.remove(),
  }, '×'));
  area.prepend(box);
  while (area.children.length > MAX_NOTICES) area.lastElementChild.remove();
  return box;
}

export function clearNotices() {
  document.getElementById('notices')?.replaceChildren();
}
