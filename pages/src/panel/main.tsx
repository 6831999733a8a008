import { render } from "preact";
import { initErrorReporting, startAnalytics } from "../shared/telemetry";
import {
  autostartManager,
  eventManager,
  googleAccountManager,
  microsoftAccountManager,
  reminderManager,
  updateManager,
  wakeTimerManager,
} from "./stores";
import { PanelApp } from "./views/PanelApp";
import "./panel.css";

// The stores exist once stores.ts has loaded; they start here in a fixed order, none waiting
// for the one before.
initErrorReporting("panel");
console.log("🚀 Chimewell panel starting");
void startAnalytics();
void autostartManager.start();
void updateManager.start();
googleAccountManager.start();
microsoftAccountManager.start();
void wakeTimerManager.start();
eventManager.start();
setTimeout(() => {
  reminderManager.startMonitoring().catch((error: unknown) => console.error("❌ Reminder monitoring failed to start", error));
}, 0);

render(<PanelApp />, document.getElementById("root")!);
