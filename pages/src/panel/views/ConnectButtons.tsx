// The buttons that start connecting a Google or Microsoft account, with their progress and errors.
import { LogIn, RefreshCw } from "lucide-preact";
import type { ConnectError } from "../accounts/oauth";
import { googleConnectErrorText, microsoftConnectErrorText } from "../accounts/oauth";
import { type ObservableStore, useStore } from "../../shared/store";
import { googleAccountManager, microsoftAccountManager } from "../stores";

/** What a connect button reads and calls on an account store. */
export interface ConnectSource extends ObservableStore {
  isConfigured(): boolean;
  isAuthorizing: boolean;
  connectError: ConnectError | null;
  connectAccount(): Promise<unknown>;
  cancelConnect(): Promise<unknown>;
}

interface ProviderTexts {
  label: string;
  waiting: string;
  /** The tooltip of a configured button, if any. */
  tooltip?: string;
  /** How a build gets this provider's sign-in, under the disabled button. */
  howToConfigure: string;
  errorText(kind: ConnectError | null): string | null;
}

export interface ConnectButtonProps {
  fullWidth?: boolean;
  prominent?: boolean;
  label?: string;
}

export function ConnectButton(props: ConnectButtonProps & { source: ConnectSource; texts: ProviderTexts }) {
  const { fullWidth = false, prominent = false, texts } = props;
  const store = useStore(props.source);
  const configured = store.isConfigured();
  const notConfiguredText = `${texts.errorText("notConfigured") ?? ""} ${texts.howToConfigure}`.trim();
  const errorText = configured ? texts.errorText(store.connectError) : null;
  // A button that cannot work is never the main one.
  const main = prominent && configured;
  const classes = `btn${main ? " prominent large" : prominent ? " large" : " small"}${fullWidth ? " full" : ""}`;
  return (
    <div class="vstack" style={{ gap: "4px", alignItems: fullWidth ? "stretch" : "flex-start" }}>
      <button
        type="button"
        class={classes}
        disabled={!configured || store.isAuthorizing}
        title={configured ? texts.tooltip : notConfiguredText}
        onClick={() => void store.connectAccount()}
      >
        {store.isAuthorizing ? <RefreshCw class="spin" size={13} /> : <LogIn size={13} />}
        <span>{store.isAuthorizing ? texts.waiting : (props.label ?? texts.label)}</span>
      </button>
      {store.isAuthorizing && (
        <div class="caption secondary hstack" style={{ gap: "6px" }}>
          <span>Finish signing in in your browser.</span>
          <button type="button" class="link caption" onClick={() => void store.cancelConnect()}>
            Cancel
          </button>
        </div>
      )}
      {errorText && (
        <span class="caption" style={{ color: "var(--orange)" }}>
          {errorText}
        </span>
      )}
      {!configured && <span class="caption secondary">{notConfiguredText}</span>}
    </div>
  );
}

export const GOOGLE_TEXTS: ProviderTexts = {
  label: "Connect Google Account",
  waiting: "Waiting for Google…",
  howToConfigure: "Build with GOOGLE_CLIENT_ID and GOOGLE_CLIENT_SECRET to turn it on (README: Connecting a calendar).",
  errorText: googleConnectErrorText,
};

export const MICROSOFT_TEXTS: ProviderTexts = {
  label: "Connect Microsoft Account",
  waiting: "Waiting for Microsoft…",
  howToConfigure: "Build with MICROSOFT_CLIENT_ID to turn it on (README: Connecting a calendar).",
  tooltip: "Outlook.com, Hotmail or Microsoft 365 work and school accounts",
  errorText: microsoftConnectErrorText,
};

export function GoogleConnectButton(props: ConnectButtonProps) {
  return <ConnectButton {...props} source={googleAccountManager} texts={GOOGLE_TEXTS} />;
}

export function MicrosoftConnectButton(props: ConnectButtonProps) {
  return <ConnectButton {...props} source={microsoftAccountManager} texts={MICROSOFT_TEXTS} />;
}
