import { describe, expect, it } from "vitest";
import {
  DEFAULT_ANALYTICS_HOST,
  DEFAULT_ENDPOINTS,
  type GoogleConfig,
  parseAnalyticsKey,
  parseChannel,
  parseGoogleConfig,
  parseMicrosoftConfig,
  parseSentryDsn,
  readBuildSettings,
} from "./config";

describe("distributionChannel", () => {
  it.each<[string | undefined, string]>([
    ["store", "store"],
    ["  Store \n", "store"],
    ["STORE", "store"],
    ["direct", "direct"],
    ["stores", "direct"],
    ["st ore", "direct"],
    ["", "direct"],
    [undefined, "direct"],
  ])("%j gives %s", (raw, want) => {
    expect(parseChannel(raw)).toBe(want);
  });

  it("offers self-update only on the direct channel", () => {
    expect(readBuildSettings({}).buildFeatures).toEqual({ selfUpdate: true });
    expect(readBuildSettings({ CHIMEWELL_CHANNEL: " store " }).buildFeatures).toEqual({ selfUpdate: false });
  });
});

describe("error-report address", () => {
  it.each<[string | undefined, string | null]>([
    [
      "https://0123456789abcdef0123456789abcdef@o1.ingest.example.io/4507",
      "https://0123456789abcdef0123456789abcdef@o1.ingest.example.io/4507",
    ],
    ["  https://key@ingest.example.io/1  ", "https://key@ingest.example.io/1"],
    ["http://key@ingest.example.io/1", null],
    ["https://ingest.example.io/1", null],
    ["https://key@ingest.example.io/", null],
    ["https://key@ingest.example.io/1/2", null],
    ["https://key@ingest.example.io/project", null],
    ["not an address", null],
    ["", null],
    [undefined, null],
  ])("%j", (raw, want) => {
    expect(parseSentryDsn(raw)).toBe(want);
  });
});

describe("analytics key", () => {
  it.each<[string | undefined, string | null]>([
    ["phc_AbC123", "phc_AbC123"],
    ["  phc_abc  ", "phc_abc"],
    ["phc_", null],
    ["phc_abc-def", null],
    ["phx_abc", null],
    ["PHC_abc", null],
    [undefined, null],
  ])("%j", (raw, want) => {
    expect(parseAnalyticsKey(raw)).toBe(want);
  });

  it("goes to the US ingestion host unless a test build overrides it", () => {
    expect(readBuildSettings({ CHIMEWELL_ANALYTICS_KEY: "phc_x" }).analytics).toEqual({ key: "phc_x", host: DEFAULT_ANALYTICS_HOST });
    expect(readBuildSettings({ CHIMEWELL_ANALYTICS_KEY: "phc_x", CHIMEWELL_ANALYTICS_HOST: "http://127.0.0.1:9/" }).analytics).toEqual({
      key: "phc_x",
      host: "http://127.0.0.1:9",
    });
    expect(readBuildSettings({ CHIMEWELL_ANALYTICS_HOST: "http://127.0.0.1:9" }).analytics).toBeNull();
  });
});

describe("provider client identifiers", () => {
  // A Google desktop client's code exchange needs its secret: the id alone is no configuration.
  it.each<[string | undefined, string | undefined, GoogleConfig | null]>([
    [" 1234-abc.example ", " s3cret ", { clientId: "1234-abc.example", clientSecret: "s3cret" }],
    ["1234-abc.example", "   ", null],
    ["1234-abc.example", undefined, null],
    ["  ", "s3cret", null],
    [undefined, undefined, null],
  ])("Google: id %j and secret %j", (id, secret, expected) => {
    expect(parseGoogleConfig(id, secret)).toEqual(expected);
  });

  it.each<[string | undefined, string | null]>([
    ["0A1B2C3D-4E5F-6789-ABCD-EF0123456789", "0a1b2c3d-4e5f-6789-abcd-ef0123456789"],
    [" 0a1b2c3d-4e5f-6789-abcd-ef0123456789 ", "0a1b2c3d-4e5f-6789-abcd-ef0123456789"],
    ["0a1b2c3d4e5f6789abcdef0123456789", null],
    ["0a1b2c3d-4e5f-6789-abcd-ef012345678", null],
    ["{0a1b2c3d-4e5f-6789-abcd-ef0123456789}", null],
    [undefined, null],
  ])("Microsoft %j", (raw, want) => {
    expect(parseMicrosoftConfig(raw)?.clientId ?? null).toBe(want);
  });
});

describe("endpoint overrides", () => {
  it("keep the real hosts unless a valid http(s) address is given", () => {
    expect(readBuildSettings({}).endpoints).toEqual(DEFAULT_ENDPOINTS);
    const settings = readBuildSettings({
      CHIMEWELL_GOOGLE_CALENDAR_API: "http://127.0.0.1:8000/calendar/v3/",
      CHIMEWELL_MICROSOFT_GRAPH_API: "javascript:alert(1)",
      CHIMEWELL_GOOGLE_AUTHORIZE_URL: "not a url",
    });
    expect(settings.endpoints.googleCalendarApi).toBe("http://127.0.0.1:8000/calendar/v3");
    expect(settings.endpoints.microsoftGraph).toBe(DEFAULT_ENDPOINTS.microsoftGraph);
    expect(settings.endpoints.googleAuthorize).toBe(DEFAULT_ENDPOINTS.googleAuthorize);
  });
});
