import { describe, expect, it } from "vitest";
import { ObservableStore } from "./store";

class CounterStore extends ObservableStore {
  count = 0;
  increment(): void {
    this.count += 1;
    this.changed();
  }
}

describe("ObservableStore", () => {
  it("raises the version before calling every subscriber in subscription order", () => {
    const store = new CounterStore();
    const seen: string[] = [];
    store.subscribe(() => seen.push(`first v${store.getVersion()} count ${store.count}`));
    store.subscribe(() => seen.push(`second v${store.getVersion()}`));
    expect(store.getVersion()).toBe(0);
    store.increment();
    expect(seen).toEqual(["first v1 count 1", "second v1"]);
  });

  it("stops calling a callback once it unsubscribed, also during a round", () => {
    const store = new CounterStore();
    const calls: string[] = [];
    let unsubscribeB = () => {};
    store.subscribe(() => {
      calls.push("a");
      unsubscribeB();
    });
    unsubscribeB = store.subscribe(() => calls.push("b"));
    store.increment();
    store.increment();
    // The first round ran from a copy of the subscribers, so b still ran once.
    expect(calls).toEqual(["a", "b", "a"]);
  });

  it("counts the same callback subscribed twice as two subscriptions", () => {
    const store = new CounterStore();
    let calls = 0;
    const callback = () => (calls += 1);
    const first = store.subscribe(callback);
    store.subscribe(callback);
    store.increment();
    first();
    store.increment();
    expect(calls).toBe(3);
  });
});
