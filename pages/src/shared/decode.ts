// Decoders for what reaches the pages from outside: provider replies, stored JSON and the core's
// answers and events. Each reads an `unknown` into a typed value or throws a `DecodeError` that names
// the place in the value ("$.items[3].id") and what was expected there; nothing is cast.
//
// A caller that treats a value it cannot read as absent wraps the decoder in `orNull`; a reader of
// our own stored values, which repairs rather than refuses, takes each member with `valueOr`.

export type JsonRecord = Record<string, unknown>;

/** A decoder of a value found at `path` ("$" for the whole value). */
export type Decoder<T> = (value: unknown, path: string) => T;

export class DecodeError extends Error {
  constructor(
    readonly expected: string,
    readonly path: string,
    message = `Expected ${expected} at ${path}`,
  ) {
    super(message);
    this.name = "DecodeError";
  }
}

/** A kind of JSON leaf and the word an error uses for it. */
export interface Kind<T> {
  name: string;
  is: (value: unknown) => value is T;
}

export function isRecord(value: unknown): value is JsonRecord {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function isFiniteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

export const TEXT: Kind<string> = { name: "string", is: (value): value is string => typeof value === "string" };
export const BOOLEAN: Kind<boolean> = { name: "boolean", is: (value): value is boolean => typeof value === "boolean" };
export const NUMBER: Kind<number> = { name: "number", is: isFiniteNumber };

export function record(value: unknown, path: string): JsonRecord {
  if (!isRecord(value)) throw new DecodeError("object", path);
  return value;
}

/** A member that may be missing or null (both read as null), else of the given kind. */
export function optional<T>(o: JsonRecord, member: string, path: string, kind: Kind<T>): T | null {
  const value = o[member];
  if (value === undefined || value === null) return null;
  if (!kind.is(value)) throw new DecodeError(kind.name, `${path}.${member}`);
  return value;
}

/** A member that must be there, of the given kind. */
export function required<T>(o: JsonRecord, member: string, path: string, kind: Kind<T>): T {
  const value = optional(o, member, path, kind);
  if (value === null) throw new DecodeError(kind.name, `${path}.${member}`);
  return value;
}

export const optText = (o: JsonRecord, member: string, path: string) => optional(o, member, path, TEXT);
export const reqText = (o: JsonRecord, member: string, path: string) => required(o, member, path, TEXT);
export const optBool = (o: JsonRecord, member: string, path: string) => optional(o, member, path, BOOLEAN);

/** A member of the given kind, or `fallback` when it is missing or of another kind. */
export function valueOr<T, F>(o: JsonRecord, member: string, kind: Kind<T>, fallback: F): T | F {
  const value = o[member];
  return kind.is(value) ? value : fallback;
}

/** A list member that may be missing or null, each item read by `item`. */
export function optList<T>(o: JsonRecord, member: string, path: string, item: Decoder<T>): T[] | null {
  const value = o[member];
  if (value === undefined || value === null) return null;
  const p = `${path}.${member}`;
  if (!Array.isArray(value)) throw new DecodeError("array", p);
  return value.map((v: unknown, i) => item(v, `${p}[${i}]`));
}

/** An object member that may be missing or null, read by `read`. */
export function optObject<T>(o: JsonRecord, member: string, path: string, read: (o: JsonRecord, path: string) => T): T | null {
  const value = o[member];
  if (value === undefined || value === null) return null;
  const p = `${path}.${member}`;
  return read(record(value, p), p);
}

/** A value that arrives as a JSON text, read once more; any other value as it is. */
export function jsonText(value: unknown, path: string): unknown {
  if (typeof value !== "string") return value;
  let parsed: unknown;
  try {
    parsed = JSON.parse(value);
  } catch {
    throw new DecodeError("JSON", path, `Invalid JSON at ${path}`);
  }
  return parsed;
}

/** The same decoder over a whole value, answering null where it would throw a `DecodeError`. */
export function orNull<T>(decode: Decoder<T>): (value: unknown) => T | null {
  return (value) => {
    try {
      return decode(value, "$");
    } catch (error) {
      if (error instanceof DecodeError) return null;
      throw error;
    }
  };
}
