// Batches: the data rows of a job, pasted as CSV, and the placeholders of a
// template step, checked as the service checks them and filled in with the
// longest values a run can give, so that a message is measured against the
// tag before the job is queued.
//
// Placeholders: {uid}, {counter}, {counter:06}, {date}, {row.NAME}; "{{" and
// "}}" stand for braces.

export const MAX_ROWS = 10000;
const MAX_COUNTER_WIDTH = 18;

// The pieces of a text: literal strings and placeholder names. Throws
// { key, params } for a placeholder left open.
function split(text) {
  const pieces = [];
  let literal = '';
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (c === '}') {
      if (text[i + 1] === '}') i += 1;
      literal += '}';
    } else if (c !== '{') {
      literal += c;
    } else if (text[i + 1] === '{') {
      literal += '{';
      i += 1;
    } else {
      const end = text.slice(i + 1).search(/[{}]/);
      if (end < 0 || text[i + 1 + end] !== '}') throw { key: 'errTemplateOpen', params: { at: i + 1 } };
      if (literal) pieces.push({ literal });
      literal = '';
      pieces.push({ name: text.slice(i + 1, i + 1 + end) });
      i += 1 + end;
    }
  }
  if (literal) pieces.push({ literal });
  return pieces;
}

function counterWidth(name) {
  if (name === 'counter') return 0;
  const digits = name.slice('counter:'.length);
  const width = Number(digits);
  if (!/^\d+$/.test(digits) || width < 1 || width > MAX_COUNTER_WIDTH) return null;
  return width;
}

// Whether a text holds placeholders at all (then its shape is checked once
// it is filled in, by the service).
export function hasPlaceholders(text) {
  return /\{[^{]/.test(String(text ?? '').replace(/\{\{/g, ''));
}

// [text key, parameters] of the first problem of a template text, or null.
// `columns`: the rows' column names, or null when the job has no rows.
export function templateProblem(text, columns) {
  let pieces;
  try {
    pieces = split(String(text ?? ''));
  } catch (problem) {
    return [problem.key, problem.params];
  }
  for (const { name } of pieces) {
    if (name === undefined || name === 'uid' || name === 'date') continue;
    if (name === 'counter' || name.startsWith('counter:')) {
      if (counterWidth(name) === null) return ['errTemplateCounter', { name }];
    } else if (name.startsWith('row.')) {
      const column = name.slice(4);
      if (!column) return ['errTemplateUnknown', { name }];
      if (!columns) return ['errTemplateNoRows', { name }];
      if (!columns.includes(column)) return ['errTemplateColumn', { name, column }];
    } else {
      return ['errTemplateUnknown', { name }];
    }
  }
  return null;
}

// The text filled in with the longest values a run can give: a 7-byte UID,
// the widest counter, the date, each column's longest value.
export function longestRendering(text, { rows = null, counterLimit = 0 } = {}) {
  let pieces;
  try {
    pieces = split(String(text ?? ''));
  } catch {
    return String(text ?? '');
  }
  const counterDigits = String(Math.max(1, counterLimit || 999999)).length;
  return pieces.map(({ literal, name }) => {
    if (literal !== undefined) return literal;
    if (name === 'uid') return '04A1B2C3D4E5F6';
    if (name === 'date') return '2026-12-31';
    if (name === 'counter' || name.startsWith('counter:')) {
      return '9'.repeat(Math.max(counterWidth(name) || 0, counterDigits));
    }
    if (name.startsWith('row.') && rows) {
      const column = name.slice(4);
      return rows.reduce((longest, row) => {
        const value = String(row[column] ?? '');
        return new TextEncoder().encode(value).length > new TextEncoder().encode(longest).length ? value : longest;
      }, '');
    }
    return '';
  }).join('');
}

// Rows from CSV text: the first line names the columns; commas, semicolons
// or tabs separate the fields (whichever the first line uses); fields may
// be quoted with ", a doubled "" standing for one. Blank lines are skipped.
// Returns { rows, columns } or { error: [text key, parameters] }; empty
// text gives no rows at all.
export function parseRows(text) {
  const source = String(text ?? '').replace(/\r\n?/g, '\n');
  if (!source.trim()) return { rows: null, columns: null };
  const firstLine = source.split('\n', 1)[0];
  const delimiter = ['\t', ';', ','].reduce((best, d) =>
    (firstLine.split(d).length > firstLine.split(best).length ? d : best), ',');
  const records = [];
  let fields = [];
  let value = '';
  let quoted = false;
  let line = 1;
  for (let i = 0; i <= source.length; i += 1) {
    const c = source[i];
    if (quoted) {
      if (c === undefined) return { error: ['errRowsQuote', { line }] };
      if (c === '"' && source[i + 1] === '"') {
        value += '"';
        i += 1;
      } else if (c === '"') {
        quoted = false;
      } else {
        if (c === '\n') line += 1;
        value += c;
      }
    } else if (c === '"' && value === '') {
      quoted = true;
    } else if (c === delimiter) {
      fields.push(value);
      value = '';
    } else if (c === '\n' || c === undefined) {
      fields.push(value);
      if (fields.length > 1 || fields[0].trim() !== '') records.push({ fields, line });
      fields = [];
      value = '';
      line += 1;
    } else {
      value += c;
    }
  }
  const [header, ...body] = records;
  const columns = header.fields.map((name) => name.trim());
  const seen = new Set();
  for (const name of columns) {
    if (!name) return { error: ['errRowsColumnName', {}] };
    if (seen.has(name)) return { error: ['errRowsColumnTwice', { name }] };
    seen.add(name);
  }
  if (!body.length) return { error: ['errRowsNone', {}] };
  if (body.length > MAX_ROWS) return { error: ['errRowsTooMany', { count: body.length, max: MAX_ROWS }] };
  const rows = [];
  for (const record of body) {
    if (record.fields.length !== columns.length) {
      return { error: ['errRowsFields', { line: record.line, count: record.fields.length, columns: columns.length }] };
    }
    const row = {};
    columns.forEach((name, i) => { row[name] = record.fields[i]; });
    rows.push(row);
  }
  return { rows, columns };
}
