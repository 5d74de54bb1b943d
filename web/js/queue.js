// The queue of one reader: the active job and the pending ones with their
// counters; activate, delete, delete all. Job and run events reload it.
import { clear, h } from './dom.js';
import { api } from './api.js';
import { facts, pager, statusBadge, timeElement } from './format.js';
import { stepSummary } from './steps.js';
import { t } from './i18n.js';
import { confirmAction } from './confirm.js';
import { errorBox, showError } from './notices.js';

const PAGE = 20;

export class QueueView {
  constructor(reader) {
    this.reader = reader;
    this.offset = 0;
    this.root = h('section.queue', { 'aria-labelledby': 'queue-title' });
    this.reloadTimer = null;
  }

  get adapterId() { return this.reader.adapter.adapter_id; }

  mount(container) {
    container.append(this.root);
    this.load();
  }

  onEvent(event) {
    if (event.adapter_id !== this.adapterId) return;
    if (!/^(job_|run_success|run_error)/.test(event.name)) return;
    clearTimeout(this.reloadTimer);
    this.reloadTimer = setTimeout(() => this.load(), 100);
  }

  async load() {
    let list;
    try {
      list = await api.jobs(this.adapterId, { limit: PAGE, offset: this.offset });
    } catch (err) {
      this.render(null, err);
      return;
    }
    // A page emptied by deletions: step back.
    if (this.offset > 0 && (list.Items || []).length === 0 && list.Total > 0) {
      this.offset = Math.max(0, this.offset - PAGE);
      this.load();
      return;
    }
    this.render(list);
  }

  render(list, err) {
    const focused = document.activeElement?.dataset?.focus;
    clear(this.root);
    const items = list?.Items || [];
    const head = h('div.section-head', h('h2', { id: 'queue-title', tabindex: '-1' }, t('queueTitle')));
    if (items.length) {
      head.append(h('button.danger', {
        type: 'button', 'data-focus': 'delete-all', onclick: () => this.deleteAll(),
      }, t('deleteAll')));
    }
    this.root.append(head);
    if (err) {
      this.root.append(errorBox(err));
      return;
    }
    if (!items.length) {
      this.root.append(h('p.muted', t('queueEmpty')));
      return;
    }
    // Active job first, then the rest in the service's order.
    const sorted = [...items].sort((a, b) => (b.status === 'active') - (a.status === 'active'));
    const ul = h('ul.cards');
    for (const job of sorted) ul.append(this.jobCard(job));
    this.root.append(ul);
    if (list.Total > items.length || this.offset > 0) {
      this.root.append(pager(list, (offset) => { this.offset = offset; this.load(); }, t('queuePages')));
    }
    if (focused) this.root.querySelector(`[data-focus="${focused}"]`)?.focus();
  }

  jobCard(job) {
    const repeat = Number(job.repeat) > 0 ? String(job.repeat) : t('repeatForever');
    const card = h('li.card.job', { 'data-job-id': job.job_id },
      h('div.card-head', h('h3', job.job_name), statusBadge(job.status)),
      facts([
        [t('successfulRuns'), t('ofRepeat', { done: job.success_runs, repeat })],
        [t('errorRuns'), String(job.error_runs)],
        [t('totalRuns'), String(job.total_runs)],
        [t('expireAfter'), String(job.expire_after)],
        [t('created'), timeElement(job.created_at)],
      ], 'facts inline'),
      h('ol.step-list', (job.steps || []).map((step) => h('li', stepSummary(step)))),
    );
    const actions = h('div.card-actions');
    if (job.status !== 'active') {
      actions.append(h('button', {
        type: 'button', 'data-focus': `activate-${job.job_id}`,
        'aria-label': t('activateLabel', { name: job.job_name }),
        onclick: () => this.act(() => api.activateJob(this.adapterId, job.job_id)),
      }, t('activate')));
    }
    actions.append(h('button.danger', {
      type: 'button', 'aria-label': t('deleteLabel', { name: job.job_name }),
      onclick: async () => {
        if (await confirmAction(t('confirmDelete', { name: job.job_name }), t('delete'))) {
          this.act(() => api.deleteJob(this.adapterId, job.job_id));
        }
      },
    }, t('delete')));
    card.append(actions);
    return card;
  }

  async deleteAll() {
    if (!(await confirmAction(t('confirmDeleteAll', { reader: this.reader.adapter.name }), t('deleteAll')))) return;
    this.act(() => api.deleteAllJobs(this.adapterId));
  }

  async act(call) {
    let failed = false;
    try {
      await call();
    } catch (err) {
      failed = true;
      showError(err).focus();
    }
    await this.load();
    // The button used may be gone with its job: keep the keyboard here.
    if (!failed && !this.root.contains(document.activeElement)) this.root.querySelector('h2')?.focus();
  }
}
