export const PRODUCT_NAME = "Chimewell";
