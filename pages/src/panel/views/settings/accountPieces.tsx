// The account avatar and the connect buttons that the account rows use. The panel page's events
// view shows the same pieces; until it provides them these are the settings view's own.

import { LogIn, RefreshCw } from "lucide-preact";
import type { ConnectError } from "../../accounts/oauth";
import { googleConnectErrorText, microsoftConnectErrorText } from "../../accounts/oauth";
import type { ConnectStore } from "./deps";
import { useStore } from "../../../shared/store";

const AVATAR_PALETTE = ["#0a84ff", "#30d158", "#ff9f0a", "#bf5af2", "#ff375f", "#64d2ff", "#ffd60a", "#ac8e68"];
export const MICROSOFT_AVATAR_COLOR = "#30b0c7";

/** The palette colour of a text: a 32-bit rolling hash of its lower-cased code points. */
export function avatarColor(text: string): string {
  let h = 0;
  for (const char of text.toLowerCase()) h = (Math.imul(h, 31) + char.charCodeAt(0)) >>> 0;
  return AVATAR_PALETTE[h % AVATAR_PALETTE.length]!;
}

export function AccountAvatar(props: { text: string; size?: number; color?: string }) {
  const { text, size = 22 } = props;
  const first = [...text][0]?.toUpperCase() ?? "";
  return (
    <span
      class="account-avatar"
      aria-hidden="true"
      style={{
        display: "inline-flex",
        alignItems: "center",
        justifyContent: "center",
        flexShrink: 0,
        width: `${size}px`,
        height: `${size}px`,
        borderRadius: "50%",
        background: props.color ?? avatarColor(text),
        color: "white",
        fontSize: `${0.48 * size}px`,
        fontWeight: 600,
      }}
    >
      {first}
    </span>
  );
}

interface ProviderTexts {
  waiting: string;
  notConfigured: string;
  configuredTooltip?: string;
  errorText: (kind: ConnectError | null) => string | null;
}

const GOOGLE: ProviderTexts = {
  waiting: "Waiting for Google…",
  notConfigured: googleConnectErrorText("notConfigured") ?? "",
  errorText: googleConnectErrorText,
};

const MICROSOFT: ProviderTexts = {
  waiting: "Waiting for Microsoft…",
  notConfigured: microsoftConnectErrorText("notConfigured") ?? "",
  configuredTooltip: "Outlook.com, Hotmail or Microsoft 365 work and school accounts",
  errorText: microsoftConnectErrorText,
};

function ConnectButton(props: { store: ConnectStore; texts: ProviderTexts; label: string }) {
  const store = useStore(props.store);
  const { texts } = props;
  const configured = store.isConfigured();
  const errorText = configured ? texts.errorText(store.connectError) : null;
  return (
    <div class="vstack" style={{ gap: "4px", alignItems: "flex-start" }}>
      <button
        type="button"
        class="btn small"
        disabled={!configured || store.isAuthorizing}
        title={configured ? texts.configuredTooltip : texts.notConfigured}
        onClick={() => void store.connectAccount()}
      >
        {store.isAuthorizing ? <RefreshCw class="spin" size={13} /> : <LogIn size={13} />}
        {store.isAuthorizing ? texts.waiting : props.label}
      </button>
      {store.isAuthorizing && (
        <span class="caption secondary hstack" style={{ gap: "6px" }}>
          Finish signing in in your browser.
          <button type="button" class="link caption" onClick={() => void store.cancelConnect()}>
            Cancel
          </button>
        </span>
      )}
      {errorText && (
        <span class="caption" style={{ color: "var(--orange)" }}>
          {errorText}
        </span>
      )}
      {!configured && <span class="caption secondary">{texts.notConfigured}</span>}
    </div>
  );
}

export function GoogleConnectButton(props: { store: ConnectStore; label: string }) {
  return <ConnectButton store={props.store} texts={GOOGLE} label={props.label} />;
}

export function MicrosoftConnectButton(props: { store: ConnectStore; label: string }) {
  return <ConnectButton store={props.store} texts={MICROSOFT} label={props.label} />;
}
