// The page side of the shell's notification facility. It is loaded on the first toast only, so it
// stays out of the pages' first load.
import type { NotificationModule, ShellHost } from "./bridgeTypes";

export function createNotificationModule(host: ShellHost): NotificationModule {
  return {
    async isPermissionGranted() {
      return (await host.invoke("plugin:notification|is_permission_granted", {})) === true;
    },
    async requestPermission() {
      const answer = await host.invoke("plugin:notification|request_permission", {});
      return typeof answer === "string" ? answer : "denied";
    },
    async sendNotification(options) {
      await host.invoke("plugin:notification|notify", { options: { title: options.title, body: options.body } });
    },
  };
}
