// A modal question with the page's own dialog; resolves to true on confirm.
import { t } from './i18n.js';

export function confirmAction(text, confirmText) {
  const dialog = document.getElementById('confirm');
  document.getElementById('confirm-text').textContent = text;
  const ok = document.getElementById('confirm-ok');
  ok.textContent = confirmText || t('confirm');
  dialog.querySelector('button[value="cancel"]').textContent = t('cancel');
  const opener = document.activeElement;
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => {
      resolve(dialog.returnValue === 'ok');
      if (opener?.isConnected) opener.focus();
    }, { once: true });
    dialog.returnValue = '';
    dialog.showModal();
    dialog.querySelector('button[value="cancel"]').focus();
  });
}
