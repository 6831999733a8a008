import { render } from "preact";
import { useEffect, useState } from "preact/hooks";
import { isDesktopShell, NativeBridge, type OverlayPayload } from "../shared/bridge";
import { initErrorReporting } from "../shared/telemetry";
import { OverlayView } from "./OverlayView";
import { previewPayload } from "./preview";
import "./overlay.css";

initErrorReporting("overlay");

async function loadPayload(): Promise<OverlayPayload | null> {
  try {
    return (await NativeBridge.overlayPayload()) ?? null;
  } catch (error) {
    console.error("❌ Failed to load overlay payload", error);
    return null;
  }
}

/** Inside the shell: the payload stored for this window, fetched once; elsewhere a preview. */
function OverlayPage() {
  const [payload, setPayload] = useState<OverlayPayload | null>(() => (isDesktopShell ? null : previewPayload(Date.now())));
  useEffect(() => {
    if (!isDesktopShell) return;
    void loadPayload().then((loaded) => {
      if (loaded) {
        setPayload(loaded);
        return;
      }
      console.warn("🪟 Overlay has no payload, closing it");
      NativeBridge.destroyCurrentWindow().catch((error: unknown) => console.error("❌ Failed to close the overlay window", error));
    });
  }, []);
  return payload ? <OverlayView payload={payload} /> : null;
}

render(<OverlayPage />, document.getElementById("root")!);
