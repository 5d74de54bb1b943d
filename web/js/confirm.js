// A modal question with the page's own dialog; resolves to true on confirm.
// When it closes, by a button or by Esc, the keyboard goes back to the
// control that opened it, or, when a live update has redrawn that control
// meanwhile, to its successor or nearest neighbour.
import { t } from './i18n.js';
import { captureFocus, headingOf, restoreFocus } from './focus.js';

export function confirmAction(text, confirmText) {
  const dialog = document.getElementById('confirm');
  document.getElementById('confirm-text').textContent = text;
  const ok = document.getElementById('confirm-ok');
  ok.textContent = confirmText || t('confirm');
  dialog.querySelector('button[value="cancel"]').textContent = t('cancel');
  const main = document.getElementById('main');
  const opener = document.activeElement;
  const place = captureFocus(main);
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => {
      const confirmed = dialog.returnValue === 'ok';
      if (opener?.isConnected && main.contains(opener)) opener.focus();
      else if (!restoreFocus(main, place, () => headingOf(main))) main.focus();
      resolve(confirmed);
    }, { once: true });
    dialog.returnValue = '';
    dialog.showModal();
    dialog.querySelector('button[value="cancel"]').focus();
  });
}
