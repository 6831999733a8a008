/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly CHIMEWELL_CHANNEL?: string;
  readonly CHIMEWELL_GOOGLE_CLIENT_ID?: string;
  readonly CHIMEWELL_GOOGLE_CLIENT_SECRET?: string;
  readonly CHIMEWELL_MICROSOFT_CLIENT_ID?: string;
  readonly CHIMEWELL_SENTRY_DSN?: string;
  readonly CHIMEWELL_ERROR_REPORT_URL?: string;
  readonly CHIMEWELL_ANALYTICS_KEY?: string;
  readonly CHIMEWELL_ANALYTICS_HOST?: string;
  readonly CHIMEWELL_GOOGLE_CALENDAR_API?: string;
  readonly CHIMEWELL_GOOGLE_AUTHORIZE_URL?: string;
  readonly CHIMEWELL_MICROSOFT_GRAPH_API?: string;
  readonly CHIMEWELL_MICROSOFT_IDENTITY_URL?: string;
  readonly CHIMEWELL_FEEDBACK_EMAIL?: string;
  readonly CHIMEWELL_WEBSITE_URL?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
