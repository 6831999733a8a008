// Loaded as an external module: allowed by the policy ('self' and its hash), unlike the page's
// inline script.
window.probeLoaded = true;
document.getElementById("root").textContent = "probe " + (window.__CHIMEWELL__ ? window.__CHIMEWELL__.label : "");
