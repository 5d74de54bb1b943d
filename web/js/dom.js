// Small DOM helpers. Everything that comes from the service is put into the
// page as text nodes, never as markup.

// h('tag.class1.class2', {attributes and on* handlers}, ...children)
export function h(selector, props, ...children) {
  const [tag, ...classes] = selector.split('.');
  const el = document.createElement(tag || 'div');
  if (classes.length) el.className = classes.join(' ');
  if (props && (typeof props !== 'object' || props instanceof Node || Array.isArray(props))) {
    children.unshift(props);
    props = null;
  }
  for (const [key, value] of Object.entries(props || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith('on') && typeof value === 'function') {
      el.addEventListener(key.slice(2).toLowerCase(), value);
    } else if (key === 'value' && 'value' in el) {
      el.value = value;
    } else if (key === 'checked' || key === 'selected') {
      el[key] = Boolean(value);
    } else if (key === 'dataset') {
      Object.assign(el.dataset, value);
    } else {
      el.setAttribute(key, value === true ? '' : String(value));
    }
  }
  append(el, children);
  return el;
}

export function append(el, children) {
  for (const child of children.flat(Infinity)) {
    if (child === null || child === undefined || child === false) continue;
    el.append(child instanceof Node ? child : String(child));
  }
  return el;
}

export function clear(el) {
  while (el.firstChild) el.firstChild.remove();
  return el;
}

let idCounter = 0;
export function uniqueId(prefix = 'f') {
  idCounter += 1;
  return `${prefix}-${idCounter}`;
}

// A labelled form control. `control` gets an id; `hint` and `error` are tied
// to it with aria-describedby.
export function field(labelText, control, { hint, required } = {}) {
  control.id ||= uniqueId();
  const described = [];
  let hintEl = null;
  if (hint) {
    hintEl = h('p.hint', { id: `${control.id}-hint` }, hint);
    described.push(hintEl.id);
  }
  const errorEl = h('p.field-error', { id: `${control.id}-error`, hidden: true });
  described.push(errorEl.id);
  control.setAttribute('aria-describedby', described.join(' '));
  if (required) control.setAttribute('aria-required', 'true');
  // The mark of a required field stays out of the label's text.
  const label = h('div.label-row', h('label', { for: control.id }, labelText),
    required ? h('span.required', { 'aria-hidden': 'true' }, '*') : null);
  const wrapper = h('div.field', label, control, hintEl, errorEl);
  wrapper.showError = (text) => {
    errorEl.textContent = text || '';
    errorEl.hidden = !text;
    if (text) control.setAttribute('aria-invalid', 'true');
    else control.removeAttribute('aria-invalid');
  };
  return wrapper;
}

export function select(options, value) {
  return h('select', null, options.map(([v, text]) =>
    h('option', { value: v, selected: v === value }, text)));
}
