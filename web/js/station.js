// The station tile of a reader: the outcome of the last tag its jobs worked
// on, large enough to read from across the bench (pass or fail, and why),
// the active job's batch (done of repeat, or rows left), the tags per
// minute, and a sound per outcome when the operator wants one.
//
// What the tile knows is kept per reader name, so that it survives redraws,
// language switches and a trip to another page.
import { clear, h } from './dom.js';
import { api } from './api.js';
import { countOfLimit, formatTime, uidText } from './format.js';
import { t } from './i18n.js';

const SOUND_KEY = 'ostrel.console.sound';
const RATE_WINDOW_MS = 60000;
const states = new Map(); // reader name -> { last, finished: [times] }

function stateFor(name) {
  if (!states.has(name)) states.set(name, { last: null, finished: [], job: null, loaded: false });
  return states.get(name);
}

export function forgetStations() {
  states.clear();
}

function soundOn() {
  try {
    return localStorage.getItem(SOUND_KEY) === 'on';
  } catch {
    return false;
  }
}

function setSound(on) {
  try {
    localStorage.setItem(SOUND_KEY, on ? 'on' : 'off');
  } catch {
    // kept for this page only
  }
}

let audio = null;

// One short high tone for a pass, two low ones for a fail.
function playSound(success) {
  try {
    audio ??= new AudioContext();
    const tones = success ? [[880, 0]] : [[330, 0], [330, 0.25]];
    for (const [frequency, start] of tones) {
      const oscillator = audio.createOscillator();
      const gain = audio.createGain();
      oscillator.frequency.value = frequency;
      gain.gain.value = 0.15;
      oscillator.connect(gain).connect(audio.destination);
      const at = audio.currentTime + start;
      oscillator.start(at);
      oscillator.stop(at + 0.15);
    }
  } catch {
    // no sound here
  }
}

// The reason a run failed: its failed step's message and, when the service
// said more, that.
export function failureReason(run) {
  const results = Array.isArray(run?.results) ? run.results : [];
  const failed = results.find((r) => r?.status === 'error');
  if (!failed) return '';
  return [failed.message, failed.error].filter(Boolean).map(String).join(': ');
}

export class StationTile {
  // reader: { adapter, tags } of the console's reader list.
  constructor(reader) {
    this.reader = reader;
    this.name = String(reader.adapter.name ?? '');
    this.state = stateFor(this.name);
    this.root = h('section.station', { 'aria-labelledby': 'station-title' });
    this.timer = null;
  }

  get adapterId() { return this.reader.adapter.adapter_id; }

  mount(container) {
    container.append(this.root);
    this.render();
    this.load();
    // The rate falls as the minute passes without tags.
    this.timer = setInterval(() => {
      if (!this.root.isConnected) {
        clearInterval(this.timer);
        return;
      }
      this.renderRate();
    }, 5000);
  }

  // The active job and, after a reload, the last run.
  async load() {
    const id = this.adapterId;
    try {
      const jobs = await api.jobs(id, { status: 'active', limit: 1 });
      if (id !== this.adapterId) return;
      this.state.job = Array.isArray(jobs?.Items) && jobs.Items.length ? jobs.Items[0] : null;
      if (!this.state.loaded) {
        const runs = await api.runs(id, { limit: 5 });
        const last = (Array.isArray(runs?.Items) ? runs.Items : [])
          .find((run) => run.job_id && run.status !== 'started');
        if (last && !this.state.last) this.state.last = last;
        this.state.loaded = true;
      }
    } catch {
      // the tile shows what it has
    }
    if (this.root.isConnected) this.render();
  }

  onEvent(event) {
    if (event.adapter_id !== this.adapterId) return;
    const data = event.data && typeof event.data === 'object' ? event.data : {};
    if (event.name.startsWith('job_')) {
      this.load();
      return;
    }
    // Runs of the queue only: a tag checked by hand is the tag card's.
    if ((event.name !== 'run_success' && event.name !== 'run_error') || !data.job_id) return;
    const success = event.name === 'run_success';
    this.state.last = data;
    const now = Date.now();
    this.state.finished = this.state.finished.filter((at) => now - at < RATE_WINDOW_MS);
    this.state.finished.push(now);
    if (soundOn()) playSound(success);
    this.render();
    this.load();
  }

  render() {
    clear(this.root);
    const last = this.state.last;
    const outcome = last ? (last.status === 'success' ? 'pass' : 'fail') : 'waiting';
    const big = h('div.station-result', { 'data-outcome': outcome, role: 'status', 'aria-live': 'polite' },
      h('p.station-verdict', null, t(`station_${outcome}`)),
      last && outcome === 'fail' ? h('p.station-reason', null, failureReason(last) || t('stationNoReason')) : null,
      last ? h('p.station-tag', null, [
        last.tag?.uid ? h('span.mono', null, uidText(String(last.tag.uid))) : '',
        last.job_name ? ` · ${last.job_name}` : '',
        last.created_at ? ` · ${formatTime(last.created_at)}` : '']) : null);
    this.rateBox = h('p.station-rate', null);
    const sound = h('input', {
      type: 'checkbox', checked: soundOn(), 'data-focus': 'station-sound',
      onchange: (e) => setSound(e.target.checked),
    });
    this.root.append(
      h('h2.visually-hidden', { id: 'station-title' }, t('stationTitle')),
      big,
      h('div.station-side', null,
        this.batchView(),
        this.rateBox,
        h('label.check', null, sound, ' ', t('stationSound'))));
    this.renderRate();
  }

  batchView() {
    const job = this.state.job;
    if (!job) return h('p.station-batch.muted', null, t('stationNoJob'));
    const done = Number(job.success_runs) || 0;
    const rows = Number(job.row_count) || 0;
    const repeat = Number(job.repeat) || 0;
    const limit = rows > 0 && (repeat <= 0 || rows < repeat) ? rows : repeat;
    const parts = [h('p.station-job', null, String(job.job_name ?? ''))];
    if (rows > 0) parts.push(h('p.station-batch', null, t('stationRowsLeft', { count: Math.max(0, rows - done) })));
    parts.push(h('p.station-batch', null, t('stationDone', { progress: countOfLimit(done, limit) })));
    if (limit > 0) {
      parts.push(h('progress', { max: String(limit), value: String(Math.min(done, limit)), 'aria-label': t('stationProgress') }));
    }
    return h('div.station-job-box', null, parts);
  }

  renderRate() {
    if (!this.rateBox) return;
    const now = Date.now();
    const recent = this.state.finished.filter((at) => now - at < RATE_WINDOW_MS).length;
    this.rateBox.textContent = t('stationRate', { count: recent });
  }
}
