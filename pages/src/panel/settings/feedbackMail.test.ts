import { describe, expect, it, vi } from "vitest";
import {
  QUERY_SET,
  RECIPIENT_SET,
  mailtoURL,
  percentEncode,
  sendFeedback,
  windowsVersionLabel,
  type UserAgentSource,
} from "./feedbackMail";

describe("percentEncode", () => {
  it.each([
    { text: "aZ09-._~", set: QUERY_SET, out: "aZ09-._~" },
    { text: "é", set: QUERY_SET, out: "%C3%A9" },
    { text: "€", set: QUERY_SET, out: "%E2%82%AC" },
    { text: "😀", set: QUERY_SET, out: "%F0%9F%98%80" },
    { text: "a\ud800b", set: QUERY_SET, out: "a%EF%BF%BDb" },
    { text: "\udc00", set: RECIPIENT_SET, out: "%EF%BF%BD" },
    { text: "\ude00\ud83d", set: QUERY_SET, out: "%EF%BF%BD%EF%BF%BD", why: "surrogates in the wrong order are two lone ones" },
    { text: " \n#&=", set: QUERY_SET, out: "%20%0A%23%26%3D" },
    { text: "!$'()*+,;:/?@", set: QUERY_SET, out: "!$'()*+,;:/?@" },
    { text: "a+b&c=d@x.example", set: RECIPIENT_SET, out: "a+b&c=d@x.example" },
    { text: "a b?c#d", set: RECIPIENT_SET, out: "a%20b%3Fc%23d" },
    { text: "%", set: QUERY_SET, out: "%25" },
  ])("$text → $out", ({ text, set, out }) => {
    expect(percentEncode(text, set)).toBe(out);
  });
});

describe("mailtoURL", () => {
  const base = { recipient: "feedback@chimewell.example", appVersion: "0.1.1", buildNumber: "0.1.1", osVersion: "Windows 11 (15.0.0)" };

  it("writes the whole link with the subject and body encoded for a query", () => {
    expect(mailtoURL(base)).toBe(
      "mailto:feedback@chimewell.example" +
        "?subject=Chimewell%20Feedback%20(v0.1.1%20%230.1.1)" +
        "&body=%0A%0A---%0AApp:%20Chimewell%200.1.1%20(0.1.1)%0AWindows:%20Windows%2011%20(15.0.0)",
    );
  });

  it("uses the given OS label", () => {
    expect(mailtoURL({ ...base, osLabel: "Linux", osVersion: "Debian 12" })).toMatch(/&body=.*%0ALinux:%20Debian%2012$/);
  });

  it("encodes what would end or split the recipient", () => {
    expect(mailtoURL({ ...base, recipient: "a b?subject=x#@y.example" })).toMatch(/^mailto:a%20b%3Fsubject=x%23@y\.example\?subject=/);
  });

  it.each(["", "//evil.example/x", "//"])("a recipient %j gives no link", (recipient) => {
    expect(mailtoURL({ ...base, recipient })).toBeNull();
  });
});

describe("windowsVersionLabel", () => {
  const WINDOWS_UA = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15";
  const hints = (platformVersion: unknown, userAgent = WINDOWS_UA): UserAgentSource => ({
    userAgent,
    userAgentData: { getHighEntropyValues: async () => ({ platformVersion }) },
  });

  it.each([
    { name: "15.0.0", source: hints("15.0.0"), label: "Windows 11 (15.0.0)" },
    { name: "13", source: hints("13"), label: "Windows 11 (13)" },
    { name: "10.0.0", source: hints("10.0.0"), label: "Windows 10 (10.0.0)" },
    { name: "1.2", source: hints("1.2"), label: "Windows 10 (1.2)" },
    { name: "0.3.0 falls back to the user agent", source: hints("0.3.0"), label: "Windows NT 10.0" },
    { name: "not a number", source: hints("beta"), label: "Windows NT 10.0" },
    { name: "not a string", source: hints(15), label: "Windows NT 10.0" },
    { name: "no hints at all", source: { userAgent: WINDOWS_UA }, label: "Windows NT 10.0" },
    { name: "no hints and no Windows", source: { userAgent: "Mozilla/5.0 (X11; Linux x86_64)" }, label: "Unknown" },
    {
      name: "a failing hint request",
      source: {
        userAgent: WINDOWS_UA,
        userAgentData: { getHighEntropyValues: () => Promise.reject(new Error("denied")) },
      },
      label: "Windows NT 10.0",
    },
  ])("$name → $label", async ({ source, label }) => {
    expect(await windowsVersionLabel(source)).toBe(label);
  });
});

describe("sendFeedback", () => {
  const userAgent: UserAgentSource = { userAgent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64)" };

  it("opens the feedback mail with the app version and the OS", async () => {
    const openExternal = vi.fn(async () => undefined);
    await sendFeedback({ recipient: "hello@chimewell.example", userAgent, openExternal });
    expect(openExternal).toHaveBeenCalledExactlyOnceWith(
      "mailto:hello@chimewell.example?subject=Chimewell%20Feedback%20(v0.1.1%20%230.1.1)" +
        "&body=%0A%0A---%0AApp:%20Chimewell%200.1.1%20(0.1.1)%0AWindows:%20Windows%20NT%2010.0",
    );
  });

  it.each([
    [
      "Linux names the distribution and the kernel",
      () => Promise.resolve({ platform: "linux", osName: "Debian GNU/Linux 12 (bookworm)", osVersion: "6.1.0-18-amd64" }),
      "%0ALinux:%20Debian%20GNU/Linux%2012%20(bookworm)%20(kernel%206.1.0-18-amd64)",
    ],
    [
      "Windows keeps the web view's reading",
      () => Promise.resolve({ platform: "windows", osName: "Windows", osVersion: "10.0.22631" }),
      "%0AWindows:%20Windows%20NT%2010.0",
    ],
    [
      "a core that cannot say keeps the web view's reading",
      () => Promise.reject(new Error("not found")),
      "%0AWindows:%20Windows%20NT%2010.0",
    ],
  ])("%s", async (_name, systemInfo, line) => {
    const openExternal = vi.fn(async (_url: string) => undefined);
    await sendFeedback({ recipient: "hello@chimewell.example", userAgent, openExternal, systemInfo });
    expect(openExternal.mock.calls[0]![0]).toMatch(new RegExp(`${line.replace(/[()]/g, "\\$&")}$`));
    expect(openExternal.mock.calls[0]![0]).not.toMatch(/Windows/.test(line) ? /Linux/ : /Windows/);
  });

  it.each([null, "", "//host/path"])("opens nothing for the address %j", async (recipient) => {
    const openExternal = vi.fn(async () => undefined);
    await sendFeedback({ recipient, userAgent, openExternal });
    expect(openExternal).not.toHaveBeenCalled();
  });
});
