// Keeping the keyboard's place while parts of the page are drawn again.
//
// Every focusable element has a path: the data-key values of the items it
// lies in (a job, a run, a reader) and its own data-focus name, or its rank
// among the focusable elements of its item. Before a redraw the focused
// element's path and the paths of all focusable elements are noted; after
// it, focus goes back to the element with the same path or, when that one
// went away, to its nearest neighbour in the old order that is still there.

const FOCUSABLE = 'a[href], button, input, select, textarea, summary, [tabindex]';

function focusables(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter((el) =>
    !el.disabled && !el.closest('[hidden]') && el.getAttribute('tabindex') !== '-2');
}

export function focusPath(el, root) {
  const parts = [];
  let item = null;
  for (let node = el; node && node !== root; node = node.parentElement) {
    if (node.dataset?.key) {
      parts.unshift(`k:${node.dataset.key}`);
      item ||= node;
    }
  }
  if (el.dataset.focus) {
    parts.push(`f:${el.dataset.focus}`);
  } else {
    const scope = item || root;
    const same = focusables(scope).filter((other) => !other.dataset.focus && other.tagName === el.tagName);
    parts.push(`t:${el.tagName}:${same.indexOf(el)}`);
  }
  return parts.join('/');
}

// What the keyboard is on inside `root`, or null when it is elsewhere.
export function captureFocus(root) {
  const active = document.activeElement;
  if (!active || active === document.body || !root.contains(active)) return null;
  const order = focusables(root).map((el) => focusPath(el, root));
  const path = focusPath(active, root);
  let selection = null;
  try {
    if (typeof active.selectionStart === 'number') selection = [active.selectionStart, active.selectionEnd];
  } catch {
    // a control without a text selection
  }
  return { path, order, index: order.indexOf(path), selection };
}

function findPath(root, path) {
  return focusables(root).find((el) => focusPath(el, root) === path) || null;
}

// Puts the keyboard back where `state` says; true when it found a place.
export function restoreFocus(root, state, fallback) {
  if (!state) return false;
  const same = findPath(root, state.path);
  const target = same || neighbour(root, state) || fallback?.() || null;
  if (!target) return false;
  target.focus({ preventScroll: true });
  // The caret stays where it was in a field drawn again.
  if (same && state.selection) {
    try {
      target.setSelectionRange(...state.selection);
    } catch {
      // a control without a text selection
    }
  }
  return document.activeElement === target;
}

function neighbour(root, { order, index }) {
  if (index < 0) return null;
  for (let i = index + 1; i < order.length; i += 1) {
    const el = findPath(root, order[i]);
    if (el) return el;
  }
  for (let i = index - 1; i >= 0; i -= 1) {
    const el = findPath(root, order[i]);
    if (el) return el;
  }
  return null;
}

// Runs `draw`, which replaces what `root` holds, and keeps the keyboard's
// place inside it. `fallback` gives the element to focus when neither the
// element nor any neighbour is left (by default the root's first heading).
export function redraw(root, draw, fallback) {
  const state = captureFocus(root);
  draw();
  if (state) {
    restoreFocus(root, state, fallback || (() => headingOf(root)));
  }
}

export function headingOf(root) {
  const heading = root.querySelector('h1, h2');
  if (heading && !heading.hasAttribute('tabindex')) heading.setAttribute('tabindex', '-1');
  return heading;
}
