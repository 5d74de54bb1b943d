// About: the service's name, version and what the update check said.
import { clear, h } from './dom.js';
import { api, API } from './api.js';
import { facts, formatTime } from './format.js';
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
    const text = (value) => (typeof value === 'string' ? value : '');
    this.root.append(
      facts([
        [t('appName'), text(info.name)],
        [t('version'), text(info.version)],
        [t('commit'), text(info.commit)],
        [t('platform'), text(info.platform)],
        [t('buildTime'), text(info.build_time)],
        [t('sdk'), text(info.sdk_info)],
        [t('startedAt'), info.started_at ? formatTime(text(info.started_at)) : ''],
        [t('apiAddress'), API],
      ]),
      h('h2', null, t('updatesTitle')),
      updateText(info));
  }
}

function updateText(info) {
  if (!info.check_success) return h('p', null, t('updateNotChecked'));
  const parts = [];
  if (!info.suported) parts.push(h('p.warning', null, t('updateUnsupported')));
  if (info.have_update) {
    const link = safeLink(info.update_download);
    parts.push(h('p', null, t('updateAvailable', { version: String(info.update_version || '') }), ' ',
      link ? h('a', { href: link, rel: 'noopener noreferrer', target: '_blank' }, t('download')) : null));
  } else {
    parts.push(h('p', null, t('updateNone')));
  }
  return h('div', null, parts);
}

// Only web addresses become links.
function safeLink(text) {
  try {
    const url = new URL(String(text));
    return url.protocol === 'https:' || url.protocol === 'http:' ? url.href : null;
  } catch {
    return null;
  }
}
