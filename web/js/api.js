// The service's HTTP API. Every request names the console's language in
// Accept-Language, so error texts and step messages come back in it.
import { apiBase } from './config.js';
import { getLocale, t } from './i18n.js';

export function resolveApiBase() {
  if (apiBase) return apiBase.replace(/\/+$/, '');
  return `${location.protocol}//${location.hostname}:3011`;
}

export const API = resolveApiBase();

export function socketUrl() {
  const url = new URL('/ws', API);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  return url.href;
}

// A failed request. `message` and `info` are the service's translated
// "error_message" and "error_info" when it sent an error body, else texts of
// this console.
export class ApiError extends Error {
  constructor(status, message, info) {
    super(info ? `${message}: ${info}` : message);
    this.status = status;
    this.title = message;
    this.info = info || '';
  }
}

async function request(method, path, { query, body, expectJson = true, signal } = {}) {
  const url = new URL(path, `${API}/`);
  for (const [key, value] of Object.entries(query || {})) {
    if (value !== undefined && value !== null && value !== '') url.searchParams.set(key, value);
  }
  const headers = { 'Accept-Language': getLocale(), Accept: 'application/json' };
  const init = { method, headers, mode: 'cors', cache: 'no-store', signal };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(url, init);
  } catch {
    throw new ApiError(0, t('errUnreachable'), t('errUnreachableInfo', { api: API }));
  }
  const text = await response.text();
  if (!response.ok) throw errorFromResponse(response.status, text);
  if (!expectJson) return null;
  if (text === '') {
    // The service answers a request from an origin it does not allow with
    // an empty 200.
    throw new ApiError(response.status, t('errRefused'), t('errRefusedInfo', { origin: location.origin }));
  }
  try {
    return JSON.parse(text);
  } catch {
    throw new ApiError(response.status, t('errBadAnswer'), text.slice(0, 200));
  }
}

// A file the service gives for download, as a Blob. Fetched rather than
// opened as a link: the service checks the Origin header, which only a
// request of the page carries, and answers in the console's language.
async function download(path, { query } = {}) {
  const url = new URL(path, `${API}/`);
  for (const [key, value] of Object.entries(query || {})) {
    if (value !== undefined && value !== null && value !== '') url.searchParams.set(key, value);
  }
  let response;
  try {
    response = await fetch(url, {
      method: 'GET', headers: { 'Accept-Language': getLocale() }, mode: 'cors', cache: 'no-store',
    });
  } catch {
    throw new ApiError(0, t('errUnreachable'), t('errUnreachableInfo', { api: API }));
  }
  if (!response.ok) throw errorFromResponse(response.status, await response.text());
  const blob = await response.blob();
  // Every export starts with its header; an empty 200 is a refused origin.
  if (blob.size === 0) {
    throw new ApiError(response.status, t('errRefused'), t('errRefusedInfo', { origin: location.origin }));
  }
  return blob;
}

function errorFromResponse(status, text) {
  try {
    const body = JSON.parse(text);
    if (body && typeof body.error_message === 'string') {
      return new ApiError(status, body.error_message, body.error_info);
    }
  } catch {
    // not an error body; fall through
  }
  const info = text.trim() ? text.trim().slice(0, 200) : '';
  return new ApiError(status, t('errHttp', { status }), info);
}

export const api = {
  about: (options) => request('GET', 'about', options),
  adapters: () => request('GET', 'adapters'),
  adapter: (id) => request('GET', `adapters/${enc(id)}`),
  tags: (adapterId) => request('GET', `adapters/${enc(adapterId)}/tags`),
  tag: (adapterId, tagId) => request('GET', `adapters/${enc(adapterId)}/tags/${enc(tagId)}`),
  jobs: (adapterId, query) => request('GET', `adapters/${enc(adapterId)}/jobs`, { query }),
  createJob: (adapterId, job) => request('POST', `adapters/${enc(adapterId)}/jobs`, { body: job }),
  activateJob: (adapterId, jobId) => request('POST',
    `adapters/${enc(adapterId)}/jobs/${enc(jobId)}/activate`, { expectJson: false }),
  deleteJob: (adapterId, jobId) => request('DELETE',
    `adapters/${enc(adapterId)}/jobs/${enc(jobId)}`, { expectJson: false }),
  deleteAllJobs: (adapterId) => request('DELETE', `adapters/${enc(adapterId)}/jobs`,
    { expectJson: false }),
  // Runs steps at once on a tag in the field, outside the queue: the finished
  // run.
  runOnTag: (adapterId, tagId, body) => request('POST',
    `adapters/${enc(adapterId)}/tags/${enc(tagId)}/run`, { body }),
  runs: (adapterId, query) => request('GET', `adapters/${enc(adapterId)}/runs`, { query }),
  run: (adapterId, runId) => request('GET', `adapters/${enc(adapterId)}/runs/${enc(runId)}`),
  // Every run matching the filters (adapter_id, job_id, from, to), oldest
  // first, as a CSV or JSON file.
  exportRuns: (query) => download('runs/export', { query }),
  events: (query) => request('GET', 'events', { query }),
  snippets: (query) => request('GET', 'snippets', { query }),
};

function enc(value) {
  return encodeURIComponent(value);
}
