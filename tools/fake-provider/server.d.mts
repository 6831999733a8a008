// Types of the fake provider server for the pages' TypeScript tests.

export interface FakeRequest {
  method: string | undefined;
  path: string;
  query: string;
  authorization: string | null;
  prefer: string | null;
  form: Record<string, string> | null;
}

export interface FakeBehaviour {
  pageSize: number;
  rotateRefreshTokens: boolean;
  omitRefreshToken: boolean;
  authorizeError: null | "denied" | "adminConsent";
  tokenError: null | { status: number; error: string; description?: string };
  throttle: number;
  retryAfter: string | null;
  badNextLink: boolean;
  googleStatus: number | null;
}

export interface FakeScenario {
  google: {
    clientId: string;
    clientSecret: string | null;
    email: string;
    calendars: Record<string, unknown>[];
    events: Record<string, Record<string, unknown>[]>;
  };
  microsoft: {
    clientId: string;
    me: Record<string, unknown>;
    calendars: Record<string, unknown>[];
    events: Record<string, Record<string, unknown>[]>;
  };
}

export interface FakeProvider {
  origin: string;
  port: number;
  httpOrigin: string | null;
  scenario: FakeScenario;
  behaviour: FakeBehaviour;
  requests: FakeRequest[];
  revoked: string[];
  pageEndpoints: {
    googleCalendarApi: string;
    googleAuthorize: string;
    microsoftGraph: string;
    microsoftIdentity: string;
  };
  googleOAuthOrigin: string;
  microsoftTokenEndpoint: string;
  close(): Promise<void>;
}

export function defaultScenario(): FakeScenario;
export function defaultBehaviour(): FakeBehaviour;
export function startFakeProvider(options?: {
  scenario?: FakeScenario;
  behaviour?: Partial<FakeBehaviour>;
  tls?: { key: string | Buffer; cert: string | Buffer };
  port?: number;
  httpPort?: number | null;
  onRequest?: (request: FakeRequest) => void;
}): Promise<FakeProvider>;
