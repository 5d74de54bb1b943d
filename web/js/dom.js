// Small DOM helpers. Whatever comes from the service goes into the page as
// text: never as markup, never as an attribute.

const ATTRIBUTE_NAME = /^[a-z][a-z0-9-]*$/;
const HANDLER_NAME = /^on[a-z]+$/;

// h('tag.class1.class2', attributes, ...children)
//
// `attributes` is null or an object literal written at the call site, the
// only place attributes come from: h() never guesses whether a value is
// meant as attributes. Handlers (`on…`) must be functions. Every child that
// is not a Node is put in as text, whatever it holds.
export function h(selector, attributes, ...children) {
  const [tag, ...classes] = selector.split('.');
  const el = document.createElement(tag || 'div');
  if (classes.length) el.className = classes.join(' ');
  if (attributes !== null && attributes !== undefined) setAttributes(el, attributes);
  append(el, children);
  return el;
}

function setAttributes(el, attributes) {
  const proto = Object.getPrototypeOf(attributes);
  if (typeof attributes !== 'object' || (proto !== Object.prototype && proto !== null)) {
    throw new TypeError('h(): attributes must be null or an object literal');
  }
  for (const [key, value] of Object.entries(attributes)) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith('on')) {
      if (!HANDLER_NAME.test(key) || typeof value !== 'function') {
        throw new TypeError(`h(): handler ${key} must be a function`);
      }
      el.addEventListener(key.slice(2), value);
    } else if (key === 'dataset') {
      for (const [name, text] of Object.entries(value)) el.dataset[name] = String(text);
    } else if (key === 'value' && 'value' in el) {
      el.value = String(value);
    } else if (key === 'checked' || key === 'selected') {
      el[key] = Boolean(value);
    } else {
      if (!ATTRIBUTE_NAME.test(key) || (typeof value === 'object' && value !== null)) {
        throw new TypeError(`h(): attribute ${key} must be a plain name with a text value`);
      }
      el.setAttribute(key, value === true ? '' : String(value));
    }
  }
}

// Appends nodes as they are and anything else as text.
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

// A labelled form control. `control` gets an id; `hint`, `unit` and the
// error text are tied to it with aria-describedby. `showError(text)` shows or
// clears the error next to the field.
export function field(labelText, control, { hint, required, unit } = {}) {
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
  const label = h('div.label-row', null, h('label', { for: control.id }, labelText),
    required ? h('span.required', { 'aria-hidden': 'true' }, '*') : null);
  const input = unit
    ? h('div.with-unit', null, control, h('span.unit', { 'aria-hidden': 'true' }, unit))
    : control;
  const wrapper = h('div.field', null, label, input, hintEl, errorEl);
  wrapper.control = control;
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
