// Reports the user's one choice on a reminder to the panel window and closes this window.
import type { OverlayAction } from "../shared/bridge";

export interface OverlayActionDeps {
  openExternal(url: string): Promise<void>;
  emitOverlayAction(action: OverlayAction): Promise<void>;
  destroyCurrentWindow(): Promise<void>;
  error(...parts: unknown[]): void;
}

/** Opens the link (for a join), sends the action, then destroys the window whatever failed before; never rejects. */
export async function sendOverlayAction(action: OverlayAction, link: string | null, deps: OverlayActionDeps): Promise<void> {
  if (link) {
    try {
      await deps.openExternal(link);
    } catch (error) {
      deps.error("❌ Failed to open meeting link", error);
    }
  }
  try {
    await deps.emitOverlayAction(action);
  } catch (error) {
    deps.error("❌ Failed to report overlay action", error);
  }
  try {
    await deps.destroyCurrentWindow();
  } catch (error) {
    deps.error("❌ Failed to close the overlay window", error);
  }
}
