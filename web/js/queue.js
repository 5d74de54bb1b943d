// The queue of one reader in the order its jobs will run: the active job
// first, then the pending ones, oldest first. Counters; activate, delete,
// delete all. Job and run events reload it.
import { clear, h } from './dom.js';
import { api } from './api.js';
import { countOfLimit, facts, pager, statusBadge, timeElement } from './format.js';
import { stepSummary } from './steps.js';
import { t } from './i18n.js';
import { confirmAction } from './confirm.js';
import { errorBox, showError } from './notices.js';
import { headingOf, redraw } from './focus.js';

const PAGE = 20;

export class QueueView {
  constructor(reader) {
    this.reader = reader;
    this.offset = 0;
    this.root = h('section.queue', { 'aria-labelledby': 'queue-title' });
    this.reloadTimer = null;
    this.loading = null;
  }

  get adapterId() { return this.reader.adapter.adapter_id; }

  mount(container) {
    container.append(this.root);
    this.render(null);
    this.load();
  }

  onEvent(event) {
    if (event.adapter_id !== this.adapterId) return;
    if (!/^(job_|run_success|run_error)/.test(String(event.name))) return;
    clearTimeout(this.reloadTimer);
    this.reloadTimer = setTimeout(() => this.load(), 100);
  }

  // The active job (on the first page) and a page of pending jobs, oldest
  // first: the service sorts by creation time, "desc" giving the oldest
  // first.
  async load() {
    const seq = (this.loading = {});
    let active;
    let pending;
    try {
      [active, pending] = await Promise.all([
        api.jobs(this.adapterId, { status: 'active', limit: 1 }),
        api.jobs(this.adapterId, { status: 'pending', limit: PAGE, offset: this.offset, sortdir: 'desc' }),
      ]);
    } catch (err) {
      if (seq === this.loading) this.render(null, err);
      return;
    }
    if (seq !== this.loading) return;
    // A page emptied by deletions: step back.
    if (this.offset > 0 && (pending.Items || []).length === 0 && pending.Total > 0) {
      this.offset = Math.max(0, this.offset - PAGE);
      this.load();
      return;
    }
    this.render({ active: this.offset === 0 ? (active.Items || []) : [], pending });
  }

  render(lists, err) {
    redraw(this.root, () => this.draw(lists, err));
  }

  draw(lists, err) {
    clear(this.root);
    const items = lists ? [...lists.active, ...(lists.pending.Items || [])] : [];
    const head = h('div.section-head', null, h('h2', { id: 'queue-title', tabindex: '-1' }, t('queueTitle')));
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
    if (!lists) {
      this.root.append(h('p.muted', null, t('loading')));
      return;
    }
    if (!items.length) {
      this.root.append(h('p.muted', null, t('queueEmpty')));
      return;
    }
    this.root.append(h('p.hint', null, t('queueOrder')));
    this.root.append(h('ol.cards.job-list', null, items.map((job) => this.jobCard(job))));
    const { pending } = lists;
    if (pending.Total > (pending.Items || []).length || this.offset > 0) {
      this.root.append(pager(pending, (offset) => { this.offset = offset; this.load(); }, t('queuePages')));
    }
  }

  jobCard(job) {
    const name = String(job.job_name ?? '');
    const maxErrors = Number(job.max_errors) || 0;
    const card = h('li.card.job', { 'data-key': String(job.job_id ?? ''), 'data-status': String(job.status ?? '') },
      h('div.card-head', null, h('h3', null, name), statusBadge(job.status)),
      facts([
        [t('successfulRuns'), countOfLimit(job.success_runs, job.repeat)],
        [t('errorRuns'), String(Number(job.error_runs) || 0)],
        [t('errorsInRow'), job.max_errors === undefined && job.errors_in_row === undefined
          ? '' : countOfLimit(job.errors_in_row, maxErrors)],
        [t('totalRuns'), String(Number(job.total_runs) || 0)],
        [t('expireAfter'), t('seconds', { count: Number(job.expire_after) || 0 })],
        [t('created'), timeElement(job.created_at)],
      ], 'facts inline'),
      h('ol.step-list', null, (Array.isArray(job.steps) ? job.steps : []).map((step) => h('li', null, stepSummary(step)))));
    const actions = h('div.card-actions', null);
    if (job.status !== 'active') {
      actions.append(h('button', {
        type: 'button', 'data-focus': 'activate',
        'aria-label': t('activateLabel', { name }),
        onclick: () => this.act(() => api.activateJob(this.adapterId, job.job_id)),
      }, t('activate')));
    }
    actions.append(h('button.danger', {
      type: 'button', 'data-focus': 'delete', 'aria-label': t('deleteLabel', { name }),
      onclick: async () => {
        if (await confirmAction(t('confirmDelete', { name }), t('delete'))) {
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
    try {
      await call();
    } catch (err) {
      showError(err).focus();
      return;
    }
    // The redraw keeps the keyboard on the control used or, when it went
    // with its job, on its neighbour.
    await this.load();
    if (!this.root.contains(document.activeElement)) headingOf(this.root)?.focus();
  }
}
