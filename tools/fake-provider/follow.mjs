// The user's browser, for tests without one: opens an address and follows its redirects (the
// authorisation page's redirect leads to the loopback listener), then prints the final status.
// HTTPS fakes with a test certificate are trusted through NODE_EXTRA_CA_CERTS.
//
// Usage: node follow.mjs URL

const url = process.argv[2];
if (!url) {
  console.error("usage: follow.mjs URL");
  process.exit(2);
}
try {
  const response = await fetch(url, { redirect: "follow", signal: AbortSignal.timeout(20_000) });
  await response.text();
  console.log(response.status);
  process.exit(response.ok ? 0 : 1);
} catch (error) {
  console.error(String(error?.cause ?? error));
  process.exit(1);
}
