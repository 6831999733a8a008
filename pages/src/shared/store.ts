import { useEffect, useReducer } from "preact/hooks";

export type Listener = () => void;

/**
 * The base of every store of the panel page. A store changes its fields and then calls `changed`
 * once; subscribers run at once, in the order they subscribed, on the caller's stack.
 */
export class ObservableStore {
  protected listeners = new Set<Listener>();
  protected version = 0;

  subscribe(listener: Listener): () => void {
    // A set keeps insertion order; wrapping makes a callback that subscribes twice count twice.
    const entry: Listener = () => listener();
    this.listeners.add(entry);
    return () => {
      this.listeners.delete(entry);
    };
  }

  getVersion(): number {
    return this.version;
  }

  changed(): void {
    this.version += 1;
    // A copy, so a listener that unsubscribes (or subscribes) while being called does not disturb
    // this round.
    for (const listener of [...this.listeners]) listener();
  }
}

/**
 * Binds a view to a store: the view renders again whenever the store's version changes. It returns
 * the store itself, and the view reads its fields directly.
 */
export function useStore<S extends ObservableStore>(store: S): S {
  const [, setSeen] = useReducer((_: number, version: number) => version, store.getVersion());
  useEffect(() => {
    const unsubscribe = store.subscribe(() => setSeen(store.getVersion()));
    // A change between the first render and this subscription would otherwise be missed.
    setSeen(store.getVersion());
    return unsubscribe;
  }, [store]);
  return store;
}
