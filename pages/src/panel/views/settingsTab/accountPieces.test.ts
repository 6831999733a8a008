import { describe, expect, it } from "vitest";
import { avatarColor } from "./accountPieces";

const PALETTE = ["#0a84ff", "#30d158", "#ff9f0a", "#bf5af2", "#ff375f", "#64d2ff", "#ffd60a", "#ac8e68"];

/** The palette colour computed with exact integers, as a reference for the 32-bit arithmetic. */
function referenceColor(text: string): string {
  let h = 0n;
  for (const char of text.toLowerCase()) h = (h * 31n + BigInt(char.charCodeAt(0))) % 2n ** 32n;
  return PALETTE[Number(h % 8n)]!;
}

describe("avatarColor", () => {
  it.each([
    "",
    "a",
    "Jane.Doe@Example.com",
    "a.very.long.address.that.overflows.many.times@calendar-reminders.example.org",
    "Zoë Ångström",
    "😀 emoji first",
  ])("%j matches the exact-integer reference", (text) => {
    expect(avatarColor(text)).toBe(referenceColor(text));
  });

  it("ignores case", () => {
    expect(avatarColor("JANE@EXAMPLE.COM")).toBe(avatarColor("jane@example.com"));
  });
});
