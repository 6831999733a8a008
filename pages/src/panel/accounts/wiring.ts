// Builds the two account stores' outside operations from the native bridge, the page's storage,
// console and analytics. The page creates each store once; tests build their own deps.

import type { NativeBridgeApi } from "../../shared/bridge";
import type { Endpoints, GoogleConfig, MicrosoftConfig } from "../../shared/config";
import { GoogleAccountManager } from "./google/store";
import { createGraphGet } from "./microsoft/client";
import { MicrosoftAccountManager } from "./microsoft/store";
import { type AccountLogger, type AccountStorage, type AccountStoreDeps, type CalendarSettings, createFetchGet } from "./types";

export interface AccountWiring {
  bridge: NativeBridgeApi;
  google: GoogleConfig | null;
  microsoft: MicrosoftConfig | null;
  endpoints: Endpoints;
  storage: AccountStorage;
  log: AccountLogger;
  calendarSettings: CalendarSettings;
  analytics: { googleAccountConnected(): void; microsoftAccountConnected(): void };
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function common(w: AccountWiring) {
  const b = w.bridge;
  return {
    onSystemStateChanged: (handler: (payload: unknown) => void) => b.onSystemStateChanged(handler),
    openUrl: (url: string) => b.openExternal(url),
    setPanelPinned: (pinned: boolean, reason: string) => b.setPanelPinned(pinned, reason),
    secretGet: (key: string) => b.secretGet(key),
    secretSet: (key: string, value: string) => b.secretSet(key, value),
    secretDelete: (key: string) => b.secretDelete(key),
    now: () => Date.now(),
    sleep,
    storage: w.storage,
    log: w.log,
    calendarSettings: w.calendarSettings,
  };
}

export function googleDeps(w: AccountWiring): AccountStoreDeps<GoogleConfig> {
  const b = w.bridge;
  return {
    ...common(w),
    config: w.google,
    get: createFetchGet(),
    tokenPost: (path, form) => b.googleTokenPost(path, form),
    listen: (state) => b.googleOAuthListen(state),
    cancelListen: (port) => b.googleOAuthCancel(port),
    onRedirect: (handler) => b.onGoogleOAuthRedirect(handler),
    accountConnected: () => w.analytics.googleAccountConnected(),
    apiBase: w.endpoints.googleCalendarApi,
    authorizeBase: w.endpoints.googleAuthorize,
  };
}

export function microsoftDeps(w: AccountWiring): AccountStoreDeps<MicrosoftConfig> {
  const b = w.bridge;
  return {
    ...common(w),
    config: w.microsoft,
    get: createGraphGet(),
    tokenPost: (_path, form) => b.microsoftTokenPost(form),
    listen: (state) => b.microsoftOAuthListen(state),
    cancelListen: (port) => b.microsoftOAuthCancel(port),
    onRedirect: (handler) => b.onMicrosoftOAuthRedirect(handler),
    accountConnected: () => w.analytics.microsoftAccountConnected(),
    apiBase: w.endpoints.microsoftGraph,
    authorizeBase: w.endpoints.microsoftIdentity,
  };
}

export function createAccountStores(w: AccountWiring) {
  return {
    googleAccountManager: new GoogleAccountManager(googleDeps(w)),
    microsoftAccountManager: new MicrosoftAccountManager(microsoftDeps(w)),
  };
}
