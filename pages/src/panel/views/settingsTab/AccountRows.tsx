// The connected Google and Microsoft accounts, each with its way to sign in again or go (or, when the
// secret store cannot remove it, to be forgotten with its token left there), and the button that adds
// another account of the kind.
import { Plus } from "lucide-preact";
import { AccountText } from "../../../shared/components";
import { useStore } from "../../../shared/store";
import { AccountAvatar, GoogleConnectButton, MICROSOFT_AVATAR_COLOR, MicrosoftConnectButton } from "./accountPieces";
import { useSettingsDeps } from "./panelDeps";

function AccountRow(props: {
  avatar: preact.ComponentChildren;
  text: string;
  healthy: string;
  needsReauth: boolean;
  canReconnect: boolean;
  /** Why the last removal failed, while it has not been tried again. */
  removeError: string | undefined;
  onReconnect: () => void;
  onRemove: () => void;
  onForget: () => void;
}) {
  return (
    <div class="settings-row" data-row="account">
      {props.avatar}
      <div class="vstack row-text">
        <AccountText text={props.text} class="subheadline" />
        {props.needsReauth ? (
          <span class="caption caption-warning">Sign in again to keep getting reminders</span>
        ) : (
          <span class="caption secondary">{props.healthy}</span>
        )}
        {props.removeError !== undefined && (
          <>
            <span class="caption caption-error" role="alert" data-testid="account-error">
              {props.removeError}
            </span>
            <div class="caption secondary hstack account-forget" data-testid="account-forget">
              <span>Forget it anyway? Its token stays in the keyring.</span>
              <button type="button" class="link caption danger" onClick={props.onForget}>
                Forget
              </button>
            </div>
          </>
        )}
      </div>
      {props.needsReauth && (
        <button type="button" class="btn small prominent" disabled={!props.canReconnect} onClick={props.onReconnect}>
          Reconnect
        </button>
      )}
      <button type="button" class="link caption danger" onClick={props.onRemove}>
        Remove
      </button>
    </div>
  );
}

function AddAccountRow(props: { children: preact.ComponentChildren }) {
  return (
    <div class="settings-row" data-row="add-account">
      <span class="add-account-icon">
        <Plus size={14} class="secondary" />
      </span>
      {props.children}
    </div>
  );
}

export function GoogleAccountRows() {
  const store = useStore(useSettingsDeps().google);
  const canReconnect = store.isConfigured() && !store.isAuthorizing;
  return (
    <>
      {store.accounts.map((account) => (
        <AccountRow
          key={account.email}
          avatar={<AccountAvatar text={account.email} />}
          text={account.email}
          healthy="Google Calendar"
          needsReauth={account.needsReauth}
          canReconnect={canReconnect}
          removeError={store.removeErrors.get(account.email)}
          onReconnect={() => void store.connectAccount()}
          onRemove={() => void store.removeAccount(account.email)}
          onForget={() => store.forgetAccountAnyway(account.email)}
        />
      ))}
      <AddAccountRow>
        <GoogleConnectButton store={store} label={store.accounts.length > 0 ? "Add Another Google Account" : "Connect Google Account"} />
      </AddAccountRow>
    </>
  );
}

export function MicrosoftAccountRows() {
  const store = useStore(useSettingsDeps().microsoft);
  const canReconnect = store.isConfigured() && !store.isAuthorizing;
  return (
    <>
      {store.accounts.map((account) => (
        <AccountRow
          key={account.id}
          avatar={<AccountAvatar text={account.label} color={MICROSOFT_AVATAR_COLOR} />}
          text={account.label}
          healthy="Outlook calendar"
          needsReauth={account.needsReauth}
          canReconnect={canReconnect}
          removeError={store.removeErrors.get(account.id)}
          onReconnect={() => void store.connectAccount()}
          onRemove={() => void store.removeAccount(account.id)}
          onForget={() => store.forgetAccountAnyway(account.id)}
        />
      ))}
      <AddAccountRow>
        <MicrosoftConnectButton
          store={store}
          label={store.accounts.length > 0 ? "Add Another Microsoft Account" : "Connect Microsoft Account"}
        />
      </AddAccountRow>
    </>
  );
}
