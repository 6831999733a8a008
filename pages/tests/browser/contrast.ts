// Colour contrast as WCAG 2 defines it, over colours as the engine serialises computed styles.

export type Rgba = [number, number, number, number];

/** "rgb(…)", "rgba(…)" or "color(srgb …)"; channels 0–255, alpha 0–1. */
export function parseColor(text: string): Rgba {
  const rgb = /^rgba?\(([\d.]+),?\s*([\d.]+),?\s*([\d.]+)(?:\s*[,/]\s*([\d.]+%?))?\)$/.exec(text.trim());
  if (rgb) return [Number(rgb[1]), Number(rgb[2]), Number(rgb[3]), alpha(rgb[4])];
  const srgb = /^color\(srgb\s+([\d.e-]+)\s+([\d.e-]+)\s+([\d.e-]+)(?:\s*\/\s*([\d.]+%?))?\)$/.exec(text.trim());
  if (srgb) return [Number(srgb[1]) * 255, Number(srgb[2]) * 255, Number(srgb[3]) * 255, alpha(srgb[4])];
  throw new Error(`not a colour: ${text}`);
}

function alpha(text: string | undefined): number {
  if (text === undefined) return 1;
  return text.endsWith("%") ? Number(text.slice(0, -1)) / 100 : Number(text);
}

/** `top` painted over `bottom`; the result is opaque when `bottom` is. */
export function over(top: Rgba, bottom: Rgba): Rgba {
  const a = top[3] + bottom[3] * (1 - top[3]);
  if (a === 0) return [0, 0, 0, 0];
  const mix = (i: number) => (top[i]! * top[3] + bottom[i]! * bottom[3] * (1 - top[3])) / a;
  return [mix(0), mix(1), mix(2), a];
}

function luminance([r, g, b]: Rgba): number {
  const linear = (c: number) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

/** The contrast ratio of two opaque colours, 1 to 21. */
export function contrast(a: Rgba, b: Rgba): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (light + 0.05) / (dark + 0.05);
}

export const WHITE: Rgba = [255, 255, 255, 1];
export const BLACK: Rgba = [0, 0, 0, 1];

export interface ContrastFinding {
  /** The text, or the control's label. */
  what: string;
  kind: "text" | "control";
  ratio: number;
}

/**
 * Runs in the page: every visible text (its own text nodes) and every switch track under the
 * element that `selector` names, with its contrast against what lies beneath it, composited from the
 * computed background colours and gradient stops of what is painted under it, down to the first
 * opaque layer.
 */
export const AUDIT_CONTRAST = `(selector) => {
  const parse = (text) => {
    let m = /^rgba?\\(([\\d.]+),?\\s*([\\d.]+),?\\s*([\\d.]+)(?:\\s*[,/]\\s*([\\d.]+))?\\)$/.exec(text.trim());
    if (m) return [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]];
    m = /^color\\(srgb\\s+([\\d.e-]+)\\s+([\\d.e-]+)\\s+([\\d.e-]+)(?:\\s*\\/\\s*([\\d.]+))?\\)$/.exec(text.trim());
    if (m) return [m[1] * 255, m[2] * 255, m[3] * 255, m[4] === undefined ? 1 : +m[4]];
    return null;
  };
  const over = (top, bottom) => {
    const a = top[3] + bottom[3] * (1 - top[3]);
    if (a === 0) return [0, 0, 0, 0];
    return [0, 1, 2].map((i) => (top[i] * top[3] + bottom[i] * bottom[3] * (1 - top[3])) / a).concat(a);
  };
  const lum = (c) => {
    const f = (v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
  };
  const ratio = (a, b) => { const x = lum(a), y = lum(b); return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
  // Every colour a background layer can show: its colour and each gradient stop.
  const layers = (el) => {
    const style = getComputedStyle(el);
    const stops = (style.backgroundImage.match(/(?:rgba?|color)\\([^()]*\\)/g) || []).map(parse).filter(Boolean);
    const colour = parse(style.backgroundColor);
    return stops.length ? stops.map((s) => (colour ? over(s, colour) : s)) : colour && colour[3] > 0 ? [colour] : [];
  };
  // What is painted under an element's middle, top first: its ancestors and also any sibling laid
  // beneath it (a tab's sliding indicator); ancestors only when the point is off screen.
  const under = (el) => {
    const r = el.getBoundingClientRect();
    const stack = document.elementsFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    const at = stack.indexOf(el);
    if (at >= 0) return stack.slice(at + 1);
    const chain = [];
    for (let node = el.parentElement; node; node = node.parentElement) chain.push(node);
    return chain;
  };
  // The colours beneath an element (its own background included when asked).
  const beneath = (el, own) => {
    const chain = [];
    for (const node of own ? [el, ...under(el)] : under(el)) {
      const found = layers(node);
      if (found.length) chain.push(found);
      if (found.length && found.every((c) => c[3] >= 1)) break;
    }
    let results = [[255, 255, 255, 1]];
    if (matchMedia("(prefers-color-scheme: dark)").matches) results = [[0, 0, 0, 1]];
    for (const found of chain.reverse()) results = results.flatMap((base) => found.map((c) => over(c, base)));
    return results;
  };
  const opacity = (el) => { let o = 1; for (let n = el; n; n = n.parentElement) o *= +getComputedStyle(n).opacity; return o; };
  const visible = (el) => { const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility === "visible"; };
  const findings = [];
  const root = document.querySelector(selector);
  for (const el of [root, ...root.querySelectorAll("*")]) {
    // Disabled controls are exempt, and so are pictures hidden from assistive technology (the
    // account avatars' initials stand beside the account's written name).
    if (!visible(el) || el.closest("[disabled], [aria-disabled=true], [aria-hidden=true]")) continue;
    const own = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent.trim()).join(" ").trim();
    if (own) {
      const fg = parse(getComputedStyle(el).color);
      fg[3] *= opacity(el);
      const worst = Math.min(...beneath(el, true).map((bg) => ratio(over(fg, bg), bg)));
      findings.push({ what: own, kind: "text", ratio: worst });
    }
    if (el.classList.contains("switch")) {
      const track = layers(el)[0];
      const under = beneath(el, false);
      const worst = Math.min(...under.map((bg) => ratio(over(track, bg), bg)));
      findings.push({ what: (el.getAttribute("aria-label") || "switch") + (el.classList.contains("on") ? " (on)" : " (off)"), kind: "control", ratio: worst });
    }
  }
  return findings;
}`;

/** The findings below the bar: 4.5:1 for text, 3:1 for controls. */
export function belowBar(findings: ContrastFinding[]): string[] {
  return findings
    .filter((finding) => finding.ratio < (finding.kind === "text" ? 4.5 : 3))
    .map((finding) => `${finding.kind} "${finding.what}" ${finding.ratio.toFixed(2)}:1`);
}
