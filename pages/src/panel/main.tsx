import { render } from "preact";
import { SectionHeader } from "../shared/components";
import { PRODUCT_NAME } from "../shared/product";
import { NativeBridge } from "../shared/bridge";
import { Analytics, initErrorReporting, startAnalytics } from "../shared/telemetry";
import "./panel.css";

initErrorReporting("panel");
void startAnalytics();
void NativeBridge.onPanelShown(() => Analytics.appOpened());

function PanelApp() {
  return (
    <main class="panel">
      <div class="panel-header">
        <div class="panel-header-title">
          <span class="title3">{PRODUCT_NAME}</span>
        </div>
      </div>
      <div class="panel-content">
        <SectionHeader>Today</SectionHeader>
      </div>
    </main>
  );
}

render(<PanelApp />, document.getElementById("root")!);
