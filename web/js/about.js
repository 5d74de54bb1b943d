// About: the service's name, version and what the update check said.
import { clear, h } from './dom.js';
import { api, API } from './api.js';
import { facts } from './format.js';
import { t } from './i18n.js';
import { errorBox } from './notices.js';

export class AboutView {
  constructor() {
    this.root = h('section.about', { 'aria-labelledby': 'about-title' });
  }

  mount(container) {
    container.append(this.root);
    this.load();
  }

  async load() {
    clear(this.root);
    this.root.append(h('h1', { id: 'about-title' }, t('aboutTitle')));
    let info;
    try {
      info = await api.about();
    } catch (err) {
      this.root.append(errorBox(err));
      return;
    }
    this.root.append(
      facts([
        [t('appName'), info.name],
        [t('version'), info.version],
        [t('commit'), info.commit],
        [t('platform'), info.platform],
        [t('buildTime'), info.build_time],
        [t('sdk'), info.sdk_info],
        [t('apiAddress'), API],
      ]),
      h('h2', t('updatesTitle')),
      updateText(info));
  }
}

function updateText(info) {
  if (!info.check_success) return h('p', t('updateNotChecked'));
  const parts = [];
  if (!info.suported) parts.push(h('p.warning', t('updateUnsupported')));
  if (info.have_update) {
    const link = safeLink(info.update_download);
    parts.push(h('p', t('updateAvailable', { version: info.update_version || '' }), ' ',
      link ? h('a', { href: link, rel: 'noopener noreferrer', target: '_blank' }, t('download')) : null));
  } else {
    parts.push(h('p', t('updateNone')));
  }
  return h('div', parts);
}

// Only web addresses become links.
function safeLink(text) {
  try {
    const url = new URL(text);
    return url.protocol === 'https:' || url.protocol === 'http:' ? url.href : null;
  } catch {
    return null;
  }
}
