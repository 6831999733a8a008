// Stands in for the Settings tab until the settings view is part of this branch.
export function SettingsView() {
  return <div class="empty-state callout secondary">Settings</div>;
}
