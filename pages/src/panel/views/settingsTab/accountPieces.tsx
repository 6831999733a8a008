// The connect buttons of the account rows: the panel's connect button over the account store the
// settings view was given, so the view can run over other stores than the page's own.

import { ConnectButton, GOOGLE_TEXTS, MICROSOFT_TEXTS } from "../ConnectButtons";
import type { ConnectStore } from "./deps";

export { AccountAvatar, MICROSOFT_AVATAR_COLOR, avatarColor } from "../AccountAvatar";

export function GoogleConnectButton(props: { store: ConnectStore; label: string }) {
  return <ConnectButton source={props.store} texts={GOOGLE_TEXTS} label={props.label} />;
}

export function MicrosoftConnectButton(props: { store: ConnectStore; label: string }) {
  return <ConnectButton source={props.store} texts={MICROSOFT_TEXTS} label={props.label} />;
}
