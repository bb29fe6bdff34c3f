// The views describe elements; `patch` brings the page's elements in line with the description
// and keeps every node that is still wanted, so that a refresh leaves alone what the person typed,
// selected or focused. Elements are matched by key (the `key` or `id` prop) or, without one, by tag
// in order; a real node given as a child (the companion) is used as it is.
export type Props = Record<string, unknown>;
export interface VNode {
  readonly tag: string;
  readonly props: Props;
  readonly children: Item[];
  readonly key: string | null;
}
type Item = VNode | Node | string;
export type Child = Item | number | null | undefined | false;

interface Applied {
  key: string | null;
  props: Props;
  handlers: Map<string, EventListener>;
}
const applied = new WeakMap<Node, Applied>();

export function h(tag: string, props: Props = {}, ...children: (Child | Child[])[]): VNode {
  const items: Item[] = [];
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    items.push(typeof child === "number" ? String(child) : child);
  }
  const key = props.key ?? props.id;
  return { tag, props, children: items, key: typeof key === "string" ? key : null };
}

const isVNode = (item: Item): item is VNode => typeof item === "object" && !(item instanceof Node);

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
    if (target[name] !== next) target[name] = next;
  } else if (absent) {
    element.removeAttribute(name);
  } else {
    const text = value === true ? "" : String(value);
    if (element.getAttribute(name) !== text) element.setAttribute(name, text);
  }
}

function create(node: VNode): HTMLElement {
  const element = document.createElement(node.tag);
  applied.set(element, { key: node.key, props: {}, handlers: new Map() });
  return element;
}

function update(element: HTMLElement, node: VNode): void {
  const meta = applied.get(element)!;
  const before = meta.props;
  meta.props = node.props;
  for (const name of Object.keys(before)) if (!(name in node.props)) setProp(element, meta, name, undefined);
  for (const [name, value] of Object.entries(node.props)) setProp(element, meta, name, value);
  patch(element, node.children);
}

function matches(existing: Node, item: Item): boolean {
  if (typeof item === "string") return existing.nodeType === Node.TEXT_NODE;
  if (!isVNode(item)) return existing === item;
  const meta = applied.get(existing);
  return meta !== undefined && (existing as Element).localName === item.tag && meta.key === item.key;
}

// Makes the children of `parent` the described ones, in order.
export function patch(parent: Element, wanted: Item[]): void {
  const unused = [...parent.childNodes];
  const nodes: Node[] = [];
  for (const item of wanted) {
    const at = unused.findIndex((existing) => matches(existing, item));
    let node: Node;
    if (at >= 0) {
      node = unused.splice(at, 1)[0];
    } else if (typeof item === "string") {
      node = document.createTextNode(item);
    } else {
      node = isVNode(item) ? create(item) : item;
    }
    if (typeof item === "string") {
      if (node.textContent !== item) node.textContent = item;
    } else if (isVNode(item)) {
      update(node as HTMLElement, item);
    }
    nodes.push(node);
  }
  for (const node of unused) if (node.parentNode === parent) parent.removeChild(node);
  nodes.forEach((node, at) => {
    if (parent.childNodes[at] !== node) parent.insertBefore(node, parent.childNodes[at] ?? null);
  });
}
