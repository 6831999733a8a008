import { render } from "preact";
import "../shared/components";
import { PRODUCT_NAME } from "../shared/product";
import { initErrorReporting } from "../shared/telemetry";
import "./overlay.css";

initErrorReporting("overlay");

function OverlayApp() {
  return (
    <main class="overlay-root">
      <div class="overlay-dim" />
      <div class="overlay-content visible">
        <div class="overlay-spacer" />
        <div class="overlay-center">
          <div class="overlay-title">{PRODUCT_NAME}</div>
        </div>
        <div class="overlay-spacer" />
      </div>
    </main>
  );
}

render(<OverlayApp />, document.getElementById("root")!);
