// The views describe elements; `patch` brings the page's elements in line with the description
// and keeps every node that is still wanted, so that a refresh leaves alone what the person typed,
// selected or focused. A child is matched by its key (the `key` or `id` prop) or, without one, by
// its place: the position of the argument that gives it, counted whether or not the argument gives
// anything, so that an element appearing or going never takes over the ones after it. A list goes
// in as one array argument, its items keyed. A real node given as a child (the companion) is used
// as it is.
export type Props = Record<string, unknown>;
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
  if (name === "key") return;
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
    // Only a real change is written: writing a field's own value again would move its caret.
    if (target[name] === next) return;
    const caret = name === "value" ? caretOf(element) : null;
    target[name] = next;
    if (caret) caret(String(next));
  } else if (absent) {
    element.removeAttribute(name);
  } else {
    const text = value === true ? "" : String(value);
    if (element.getAttribute(name) !== text) element.setAttribute(name, text);
  }
}

// A focused field whose text is rewritten keeps its caret and selection on the same characters: a
// place in the unchanged end (the very end included) moves with it, one in the unchanged start
// stays. Returns what puts them back once the new text is in.
function caretOf(element: HTMLElement): ((next: string) => void) | null {
  if (element !== document.activeElement) return null;
  if (!(element instanceof HTMLTextAreaElement || element instanceof HTMLInputElement)) return null;
  const before = element.value;
  const { selectionStart: start, selectionEnd: end, selectionDirection: direction } = element;
  if (start === null || end === null) return null;
  return (next) => {
    let head = 0;
    const shortest = Math.min(before.length, next.length);
    while (head < shortest && before[head] === next[head]) head += 1;
    let tail = 0;
    while (tail < shortest - head && before[before.length - 1 - tail] === next[next.length - 1 - tail]) tail += 1;
    const map = (at: number) => (at >= before.length - tail ? at + next.length - before.length : at <= head ? at : next.length - tail);
    element.setSelectionRange(map(start), map(end), direction ?? "none");
  };
}

function create({ item, place }: Placed): Node {
  if (typeof item === "string") {
    const text = document.createTextNode(item);
    textPlaces.set(text, place);
    return text;
  }
  if (!isVNode(item)) return item;
  const element = document.createElement(item.tag);
  applied.set(element, { place, props: {}, handlers: new Map() });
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

function matches(existing: Node, { item, place }: Placed): boolean {
  if (typeof item === "string") return existing.nodeType === Node.TEXT_NODE && textPlaces.get(existing) === place;
  if (!isVNode(item)) return existing === item;
  const meta = applied.get(existing);
  return meta !== undefined && (existing as Element).localName === item.tag && meta.place === place;
}

// Makes the children of `parent` the described ones, in order; `wanted` is read as the children
// arguments of `h`.
export function patch(parent: Element, wanted: (Child | Child[])[]): void {
  patchPlaced(parent, placed(wanted));
}

function patchPlaced(parent: Element, wanted: Placed[]): void {
  const unused = [...parent.childNodes];
  const nodes: Node[] = [];
  for (const child of wanted) {
    const at = unused.findIndex((existing) => matches(existing, child));
    const node = at >= 0 ? unused.splice(at, 1)[0] : create(child);
    const { item } = child;
    if (typeof item === "string") {
      if (node.textContent !== item) node.textContent = item;
    } else if (isVNode(item)) {
      update(node as HTMLElement, item);
    }
    nodes.push(node);
  }
  for (const node of unused) if (node.parentNode === parent) parent.removeChild(node);
  // A node moved in the document loses its focus and the selection in it: the node holding them
  // stays where it is and the others move around it.
  const anchor = nodes.findIndex((node) => node.parentNode === parent && holdsFocus(node));
  if (anchor < 0) {
    nodes.forEach((node, at) => {
      if (parent.childNodes[at] !== node) parent.insertBefore(node, parent.childNodes[at] ?? null);
    });
    return;
  }
  for (let at = anchor - 1; at >= 0; at -= 1) {
    if (nodes[at].nextSibling !== nodes[at + 1]) parent.insertBefore(nodes[at], nodes[at + 1]);
  }
  for (let at = anchor + 1; at < nodes.length; at += 1) {
    const after = nodes[at - 1].nextSibling;
    if (after !== nodes[at]) parent.insertBefore(nodes[at], after);
  }
}

function holdsFocus(node: Node): boolean {
  const focused = document.activeElement;
  if (focused && focused !== document.body && node.contains(focused)) return true;
  const selection = document.getSelection();
  return selection !== null && selection.rangeCount > 0 && selection.type === "Range" && node.contains(selection.anchorNode);
}
