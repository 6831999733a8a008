// The shapes the bridge shares with the notification module, in a file of their own: the bridge
// loads that module on demand, and it needs these shapes back, so neither imports the other.
// Types only; nothing here exists at run time.

/** What the desktop shell injects into every page at document start. */
export interface ShellHost {
  shell: true;
  label: string;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

/** The notification facility's page module, loaded on the first toast. */
export interface NotificationModule {
  isPermissionGranted(): Promise<boolean>;
  requestPermission(): Promise<string>;
  sendNotification(options: { title: string; body: string }): Promise<void>;
}
