// The demo hall's adapter: gives the hall a small browser-like surface.
window.G = window.G || {};
console.log("web-adapter: ready");
