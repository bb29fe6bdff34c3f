// The views describe elements; `patch` brings the page's elements in line with the description
// and keeps every node that is still wanted, so that a refresh leaves alone what the person typed,
// selected or focused. A child is matched by its key (the `key` or `id` prop) or, without one, by
// its place: the position of the argument that gives it, counted whether or not the argument gives
// anything, so that an element appearing or going never takes over the ones after it. A list goes
// in as one array argument, its items keyed. A real node given as a child (the companion) is used
// as it is.
//
// A text field (`input`, `textarea`) takes its text as `value` and tells what the person made of it
// through `ontext`. A field is never written under an open input-method composition (the engine
// would drop it and keep its half-typed word): a described edit of the page waits for the
// composition's end and is then made on the word the person chose; any other write is left out, and
// the page learns the field's text at that end. `ontext` gets the text with the waiting edits made.
export type Props = Record<string, unknown>;

// The page's own change of a field's text: `removed`, found at `at`, gives way to `inserted`.
export interface Edit {
  readonly at: number;
  readonly removed: string;
  readonly inserted: string;
}
// A field's text given with the edit that made it from the field's text, so that the caret and the
// selection are carried through that edit rather than guessed.
export interface Edited {
  readonly text: string;
  readonly edit: Edit;
}
export interface VNode {
  readonly tag: string;
  readonly props: Props;
  readonly children: Placed[];
  readonly key: string | null;
}
type Item = VNode | Node | string;
export type Child = Item | number | null | undefined | false;
interface Placed {
  readonly item: Item;
  // The key ("=" and the key) or the place ("#" and the argument's position, then "." and the
  // position within an array argument).
  readonly place: string;
}

interface Applied {
  place: string;
  props: Props;
  handlers: Map<string, EventListener>;
}
const applied = new WeakMap<Node, Applied>();
const textPlaces = new WeakMap<Node, string>();

type TextField = HTMLInputElement | HTMLTextAreaElement;
interface FieldState {
  composing: boolean;
  // The page's edits made while a composition was open, in order, and whether a write was left out.
  waiting: Edit[];
  missed: boolean;
}
const fields = new WeakMap<Node, FieldState>();

export function h(tag: string, props: Props = {}, ...children: (Child | Child[])[]): VNode {
  const key = props.key ?? props.id;
  return { tag, props, children: placed(children), key: typeof key === "string" ? key : null };
}

const isVNode = (item: Item): item is VNode => typeof item === "object" && !(item instanceof Node);

function placed(children: (Child | Child[])[]): Placed[] {
  const items: Placed[] = [];
  const add = (child: Child, place: string) => {
    if (child === null || child === undefined || child === false) return;
    const item = typeof child === "number" ? String(child) : child;
    items.push({ item, place: typeof item === "object" && isVNode(item) && item.key !== null ? `=${item.key}` : place });
  };
  children.forEach((child, at) => {
    if (Array.isArray(child)) child.forEach((inner, within) => add(inner, `#${at}.${within}`));
    else add(child, `#${at}`);
  });
  return items;
}

function setProp(element: HTMLElement, meta: Applied, name: string, value: unknown): void {
  if (name === "key" || name === "ontext") return;
  const field = fields.get(element);
  if (name === "value" && field) {
    writeText(element as TextField, field, value);
    return;
  }
  if (name.startsWith("on")) {
    const type = name.slice(2).toLowerCase();
    if (!meta.handlers.has(type)) {
      const relay: EventListener = (event) => (meta.props[name] as ((event: Event) => void) | undefined)?.(event);
      meta.handlers.set(type, relay);
      element.addEventListener(type, relay);
    }
    return;
  }
  const absent = value === undefined || value === null || value === false;
  if (name === "className") {
    if (element.className !== (absent ? "" : String(value))) element.className = absent ? "" : String(value);
  } else if (name in element && name !== "list" && !name.startsWith("aria-") && !name.startsWith("data-")) {
    const target = element as unknown as Record<string, unknown>;
    const next = absent ? (typeof target[name] === "boolean" ? false : "") : value;
    if (target[name] !== next) target[name] = next;
  } else if (absent) {
    element.removeAttribute(name);
  } else {
    const text = value === true ? "" : String(value);
    if (element.getAttribute(name) !== text) element.setAttribute(name, text);
  }
}

const isEdited = (value: unknown): value is Edited => typeof value === "object" && value !== null && "edit" in value;
const fits = (edit: Edit, text: string): boolean => text.startsWith(edit.removed, edit.at);
const spliced = (text: string, { at, removed, inserted }: Edit): string => text.slice(0, at) + inserted + text.slice(at + removed.length);

// The field's text with the page's waiting edits made.
function textOf(element: TextField, field: FieldState): string {
  return field.waiting.reduce((text, change) => (fits(change, text) ? spliced(text, change) : text), element.value);
}

function writeText(element: TextField, field: FieldState, value: unknown): void {
  const wanted = isEdited(value) ? value.text : value === undefined || value === null || value === false ? "" : String(value);
  const now = textOf(element, field);
  // Only a real change is written: writing a field's own text again would move its caret.
  if (now === wanted) return;
  const described = isEdited(value) && fits(value.edit, now) && spliced(now, value.edit) === wanted ? value.edit : null;
  if (field.composing) {
    if (described) field.waiting.push(described);
    else field.missed = true;
    return;
  }
  // A write the page does not describe replaces the whole text.
  edit(element, described ?? { at: 0, removed: now, inserted: wanted });
}

// Makes the edit; a focused field keeps its caret and selection on the same characters: a place
// before the edit stays, one after it moves with the text, one inside it goes after the new text.
function edit(element: TextField, change: Edit): void {
  const focused = element === document.activeElement;
  const { selectionStart: start, selectionEnd: end, selectionDirection: direction } = element;
  element.value = spliced(element.value, change);
  if (!focused || start === null || end === null) return;
  const { at, removed, inserted } = change;
  const map = (place: number) => (place < at ? place : place >= at + removed.length ? place + inserted.length - removed.length : at + inserted.length);
  element.setSelectionRange(map(start), map(end), direction ?? "none");
}

// A text field follows the person's compositions and tells `ontext` what they typed.
function watchField(element: TextField, meta: Applied): void {
  const field: FieldState = { composing: false, waiting: [], missed: false };
  fields.set(element, field);
  const told = () => (meta.props.ontext as ((text: string) => void) | undefined)?.(textOf(element, field));
  element.addEventListener("input", told);
  element.addEventListener("compositionstart", () => (field.composing = true));
  element.addEventListener("compositionend", () => {
    const { waiting, missed } = field;
    Object.assign(field, { composing: false, waiting: [], missed: false });
    for (const change of waiting) if (fits(change, element.value)) edit(element, change);
    // The page's view of the text may differ from what the person chose: it learns the field's.
    if (waiting.length > 0 || missed) told();
  });
}

function create({ item, place }: Placed): Node {
  if (typeof item === "string") {
    const text = document.createTextNode(item);
    textPlaces.set(text, place);
    return text;
  }
  if (!isVNode(item)) return item;
  const element = document.createElement(item.tag);
  const meta: Applied = { place, props: {}, handlers: new Map() };
  applied.set(element, meta);
  if (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement) watchField(element, meta);
  return element;
}

function update(element: HTMLElement, node: VNode): void {
  const meta = applied.get(element)!;
  const before = meta.props;
  meta.props = node.props;
  for (const name of Object.keys(before)) if (!(name in node.props)) setProp(element, meta, name, undefined);
  for (const [name, value] of Object.entries(node.props)) setProp(element, meta, name, value);
  patchPlaced(element, node.children);
}

// What a child is found by among the nodes already there: a text by its place, an element by its
// tag and place; a real node is found as itself.
function slotOf(node: Node): string | null {
  if (node.nodeType === Node.TEXT_NODE) {
    const place = textPlaces.get(node);
    return place === undefined ? null : `t${place}`;
  }
  const meta = applied.get(node);
  return meta === undefined ? null : `e${(node as Element).localName} ${meta.place}`;
}

function slotWanted({ item, place }: Placed): string | null {
  if (typeof item === "string") return `t${place}`;
  return isVNode(item) ? `e${item.tag} ${place}` : null;
}

// Makes the children of `parent` the described ones, in order; `wanted` is read as the children
// arguments of `h`.
export function patch(parent: Element, wanted: (Child | Child[])[]): void {
  // Where the focus and the selection are, read once before anything moves: reading the selection
  // after a move makes the engine lay the page out again, once per read.
  const focused = document.activeElement;
  const selection = document.getSelection();
  const outer = held;
  held = {
    focused: focused && focused !== document.body ? focused : null,
    selected: selection !== null && selection.rangeCount > 0 && selection.type === "Range" ? selection.anchorNode : null,
  };
  try {
    patchPlaced(parent, placed(wanted));
  } finally {
    held = outer;
  }
}

let held: { focused: Element | null; selected: Node | null } | null = null;

function patchPlaced(parent: Element, wanted: Placed[]): void {
  // The children there now by slot, in document order: each wanted child takes the first one of its
  // slot, so that finding them all costs one pass, however the list was reordered.
  const present = [...parent.childNodes];
  const bySlot = new Map<string, Node[]>();
  for (const node of present) {
    const slot = slotOf(node);
    if (slot === null) continue;
    const list = bySlot.get(slot);
    if (list) list.push(node);
    else bySlot.set(slot, [node]);
  }
  const taken = new Set<Node>();
  const nodes: Node[] = [];
  for (const child of wanted) {
    const slot = slotWanted(child);
    let node: Node | undefined;
    if (slot === null) {
      const real = child.item as Node;
      if (real.parentNode === parent && !taken.has(real)) node = real;
    } else {
      const list = bySlot.get(slot);
      while (list && list.length > 0 && node === undefined) {
        const next = list.shift()!;
        if (!taken.has(next)) node = next;
      }
    }
    node ??= create(child);
    taken.add(node);
    const { item } = child;
    if (typeof item === "string") {
      if (node.textContent !== item) node.textContent = item;
    } else if (isVNode(item)) {
      update(node as HTMLElement, item);
    }
    nodes.push(node);
  }
  for (const node of present) if (!taken.has(node) && node.parentNode === parent) parent.removeChild(node);
  placeInOrder(parent, nodes);
}

// Puts `nodes` in order under `parent` with the fewest moves: the longest run of them that is already
// in order stays and every other node is moved next to its successor, from the last one back. A node
// moved in the document loses its focus and the selection in it, so the node holding them is part of
// the run that stays.
function placeInOrder(parent: Element, nodes: Node[]): void {
  const at = new Map<Node, number>();
  parent.childNodes.forEach((node, index) => at.set(node, index));
  const was = nodes.map((node) => (node.parentNode === parent ? (at.get(node) ?? -1) : -1));
  const anchor = nodes.findIndex((node, index) => was[index] >= 0 && holdsFocus(node));
  const candidates = (from: number, to: number, above: number, below: number): number[] => {
    const found: number[] = [];
    for (let index = from; index < to; index += 1) if (was[index] > above && was[index] < below) found.push(index);
    return found;
  };
  const stay = new Set<number>(
    anchor < 0
      ? increasingRun(candidates(0, nodes.length, -1, Infinity), was)
      : [...increasingRun(candidates(0, anchor, -1, was[anchor]), was), anchor, ...increasingRun(candidates(anchor + 1, nodes.length, was[anchor], Infinity), was)],
  );
  for (let index = nodes.length - 1; index >= 0; index -= 1) {
    if (stay.has(index)) continue;
    const next = nodes[index + 1] ?? null;
    if (nodes[index].nextSibling !== next || nodes[index].parentNode !== parent) parent.insertBefore(nodes[index], next);
  }
}

// The longest subsequence of `indices` whose `values` strictly increase (patience sorting, n log n).
function increasingRun(indices: number[], values: number[]): number[] {
  const tails: number[] = [];
  const before = new Array<number>(indices.length).fill(-1);
  indices.forEach((index, k) => {
    const value = values[index];
    let low = 0;
    let high = tails.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (values[indices[tails[middle]]] < value) low = middle + 1;
      else high = middle;
    }
    if (low > 0) before[k] = tails[low - 1];
    tails[low] = k;
  });
  const run: number[] = [];
  for (let k = tails.length > 0 ? tails[tails.length - 1] : -1; k >= 0; k = before[k]) run.push(indices[k]);
  return run.reverse();
}

function holdsFocus(node: Node): boolean {
  return held !== null && ((held.focused !== null && node.contains(held.focused)) || (held.selected !== null && node.contains(held.selected)));
}
