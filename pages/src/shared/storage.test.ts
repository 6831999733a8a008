import { afterEach, describe, expect, it } from "vitest";
import { MemoryStorage, loadJSON, removeStored, saveJSON, storageArea, useStorageArea, type StorageArea } from "./storage";

const original = storageArea();
afterEach(() => useStorageArea(original));

describe("storage", () => {
  it("falls back to memory where the page has no local storage", () => {
    // Vitest runs these tests in Node, which has no local storage.
    expect(original).toBeInstanceOf(MemoryStorage);
    saveJSON("settings", { a: 1 });
    expect(loadJSON("settings")).toEqual({ a: 1 });
    removeStored("settings");
  });

  it.each([
    ["a lone opening brace", "{"],
    ["an unquoted word", "hello"],
    ["an empty text", ""],
    ["half an object", '{"a":'],
  ])("reads %s as null", (_name, text) => {
    const area = new MemoryStorage();
    useStorageArea(area);
    area.setItem("k", text);
    expect(loadJSON("k")).toBeNull();
  });

  it("round-trips values and removes keys", () => {
    useStorageArea(new MemoryStorage());
    expect(loadJSON("missing")).toBeNull();
    for (const value of [{ nested: [1, "two", null] }, [], 0, false, "text", null]) {
      saveJSON("k", value);
      expect(loadJSON("k")).toEqual(value);
    }
    saveJSON("k", 1);
    removeStored("k");
    expect(loadJSON("k")).toBeNull();
  });

  it("removes the key instead of storing a value JSON cannot express", () => {
    const area = new MemoryStorage();
    useStorageArea(area);
    saveJSON("k", 1);
    saveJSON("k", undefined);
    expect(area.getItem("k")).toBeNull();
  });

  it("survives a storage that refuses to read or write", () => {
    const broken: StorageArea = {
      getItem: () => {
        throw new Error("SecurityError");
      },
      setItem: () => {
        throw new Error("QuotaExceededError");
      },
      removeItem: () => {
        throw new Error("SecurityError");
      },
    };
    useStorageArea(broken);
    expect(loadJSON("k")).toBeNull();
    expect(() => saveJSON("k", { a: 1 })).not.toThrow();
    expect(() => removeStored("k")).not.toThrow();
  });
});
