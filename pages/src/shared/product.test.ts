import { describe, expect, it } from "vitest";
import { PRODUCT_NAME } from "./product";

describe("product", () => {
  it("is named as the core names it", () => {
    expect(PRODUCT_NAME).toBe("Chimewell");
  });
});
