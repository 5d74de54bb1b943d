// The runs of one reader: filters by status and job, paging, and each run's
// step results. Runs that the event stream reports appear at once.
import { clear, field, h, select } from './dom.js';
import { api } from './api.js';
import { pager, statusBadge, timeElement, uidText } from './format.js';
import { resultsView } from './steps.js';
import { t } from './i18n.js';
import { errorBox } from './notices.js';
import { redraw } from './focus.js';

const PAGE = 10;
const RUN_EVENTS = new Set(['run_started', 'run_success', 'run_error']);

export class RunsView {
  constructor(reader, state) {
    this.reader = reader;
    // Filters and page are kept per reader across re-renders.
    this.state = state;
    this.state.status ??= '';
    this.state.job ??= '';
    this.state.offset ??= 0;
    this.jobs = new Map(); // job_id -> job_name, for the job filter
    this.list = null;
    this.root = h('section.runs', { 'aria-labelledby': 'runs-title' });
  }

  get adapterId() { return this.reader.adapter.adapter_id; }

  mount(container) {
    container.append(this.root);
    this.render();
    this.load();
  }

  onEvent(event) {
    if (event.adapter_id !== this.adapterId) return;
    const data = event.data && typeof event.data === 'object' ? event.data : {};
    if (event.name.startsWith('job_') && typeof data.job_id === 'string') {
      this.jobs.set(data.job_id, String(data.job_name ?? ''));
      return;
    }
    if (!RUN_EVENTS.has(event.name) || typeof data.run_id !== 'string' || !this.list) return;
    const run = data;
    if (typeof run.job_id === 'string') this.jobs.set(run.job_id, String(run.job_name ?? ''));
    const { status, job, offset } = this.state;
    if (offset !== 0 || (job && run.job_id !== job)) return;
    const items = this.list.Items;
    const at = items.findIndex((r) => r.run_id === run.run_id);
    const matches = !status || run.status === status;
    if (at >= 0) {
      if (matches) items[at] = run;
      else {
        items.splice(at, 1);
        this.list.Total -= 1;
      }
    } else if (matches) {
      items.unshift(run);
      this.list.Total += 1;
      if (items.length > PAGE) items.pop();
    }
    this.list.Length = items.length;
    this.render();
  }

  async load() {
    const { status, job, offset } = this.state;
    try {
      const [list, jobs] = await Promise.all([
        api.runs(this.adapterId, { status, job_id: job, limit: PAGE, offset }),
        api.jobs(this.adapterId, { limit: 50 }).catch(() => null),
      ]);
      for (const j of jobs?.Items || []) this.jobs.set(j.job_id, String(j.job_name ?? ''));
      for (const r of list.Items || []) if (typeof r.job_id === 'string') this.jobs.set(r.job_id, String(r.job_name ?? ''));
      this.list = { ...list, Items: [...(list.Items || [])] };
      this.error = null;
    } catch (err) {
      this.list = null;
      this.error = err;
    }
    this.render();
  }

  render() {
    redraw(this.root, () => this.draw());
  }

  draw() {
    clear(this.root);
    this.root.append(h('h2', { id: 'runs-title', tabindex: '-1' }, t('runsTitle')), ...[this.filters()].flat());
    if (this.error) {
      this.root.append(errorBox(this.error));
      return;
    }
    if (!this.list) {
      this.root.append(h('p.muted', null, t('loading')));
      return;
    }
    const items = this.list.Items;
    if (!items.length) {
      this.root.append(h('p.muted', null, t('noRuns')));
    } else {
      this.root.append(h('ul.cards', null, items.map((run) => runCard(run))));
    }
    if (this.list.Total > items.length || this.state.offset > 0) {
      this.root.append(pager(this.list, (offset) => { this.state.offset = offset; this.load(); }, t('runsPages')));
    }
  }

  filters() {
    const statusSelect = select([
      ['', t('any')], ['started', t('status_started')], ['success', t('status_success')], ['error', t('status_error')],
    ], this.state.status);
    statusSelect.dataset.focus = 'status-filter';
    statusSelect.addEventListener('change', (e) => {
      this.state.status = e.target.value;
      this.state.offset = 0;
      this.load();
    });
    const jobOptions = [['', t('anyJob')], ...[...this.jobs].map(([id, name]) => [id, `${name} (${id.slice(0, 8)})`])];
    if (this.state.job && !this.jobs.has(this.state.job)) jobOptions.push([this.state.job, this.state.job]);
    const jobSelect = select(jobOptions, this.state.job);
    jobSelect.dataset.focus = 'job-filter';
    jobSelect.addEventListener('change', (e) => {
      this.state.job = e.target.value;
      this.state.offset = 0;
      this.load();
    });
    const exportButton = h('button', {
      type: 'button', 'data-focus': 'runs-export', title: t('exportRunsHint'),
      'aria-disabled': this.exporting ? 'true' : false,
      onclick: () => this.exportRuns(),
    }, t('exportRuns'));
    const box = h('div.filters', { role: 'group', 'aria-label': t('filters') },
      field(t('status'), statusSelect), field(t('job'), jobSelect), exportButton);
    return this.exportError ? [box, errorBox(this.exportError)] : box;
  }

  // Downloads every run of the reader and the chosen job as CSV: the file
  // holds all of them, not the page shown.
  async exportRuns() {
    if (this.exporting) return;
    this.exporting = true;
    this.exportError = null;
    this.render();
    try {
      const blob = await api.exportRuns({ format: 'csv', adapter_id: this.adapterId, job_id: this.state.job });
      const url = URL.createObjectURL(blob);
      const link = h('a', { href: url, download: `runs-${new Date().toISOString().slice(0, 10)}.csv`, hidden: true });
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
    } catch (err) {
      this.exportError = err;
    }
    this.exporting = false;
    this.render();
  }
}

export function runCard(run) {
  const tag = run.tag && typeof run.tag === 'object' ? run.tag : {};
  return h('li.card.run', { 'data-key': String(run.run_id ?? ''), 'data-status': String(run.status ?? '') },
    h('div.card-head', null,
      h('h3', null, run.job_name || t('unnamedJob')),
      statusBadge(run.status),
      timeElement(run.created_at)),
    h('p.run-tag', null, tag.uid
      ? [t('tagLabel'), ' ', h('span.mono', null, uidText(String(tag.uid))), tag.product ? ` · ${tag.product}` : '']
      : t('noTag')),
    resultsView(run.results));
}
