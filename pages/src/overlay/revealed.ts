// When the reminder is on the screen with its content. The shell keeps an overlay's window out of
// sight until the page has drawn its content, then shows it and marks the document with
// "data-revealed". Before that the user has not seen the reminder: a key meant for a window on the
// screen must not act on it, and its sound and its time on the screen have not begun. Outside the
// shell (a plain browser) the page is on the screen as soon as it is drawn.

export const REVEALED_ATTRIBUTE = "data-revealed";

/** Runs `then` once the page is on the screen: at once when it is already, or outside the shell. Returns the function that stops waiting. */
export function whenRevealed(root: Element, inShell: boolean, then: () => void): () => void {
  if (!inShell || root.hasAttribute(REVEALED_ATTRIBUTE)) {
    then();
    return () => {};
  }
  const watch = new MutationObserver(() => {
    if (!root.hasAttribute(REVEALED_ATTRIBUTE)) return;
    watch.disconnect();
    then();
  });
  watch.observe(root, { attributes: true, attributeFilter: [REVEALED_ATTRIBUTE] });
  return () => watch.disconnect();
}
