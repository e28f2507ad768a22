// The demo app's own title bar and sign-in button. Inside Zentik Desktop the window commands
// reach the program through the page bridge; in a plain browser the buttons are hidden.
(function () {
  const desktop = window.zentikDesktop;
  const bridge = window.__VELTO_INTERNALS__;
  const invoke = (cmd, args) => bridge.invoke(cmd, args || {});

  document.getElementById("where").textContent = desktop
    ? "Running in Zentik Desktop (marker " + desktop.version + ", frame " + desktop.frame + ")."
    : "Running in a browser.";
  if (!desktop || !bridge) document.querySelector(".window-buttons").hidden = true;

  const user = localStorage.getItem("zentik.user");
  if (user) document.getElementById("session").textContent = "Signed in as " + user + ".";

  const maximize = document.getElementById("maximize");
  async function showMaximized() {
    const on = await invoke("plugin:window|is_maximized");
    maximize.innerHTML = on ? "&#x2750;" : "&#x2610;";
    maximize.title = on ? "Restore" : "Maximize";
  }
  document.getElementById("minimize").onclick = () => invoke("plugin:window|minimize");
  maximize.onclick = () => invoke("plugin:window|toggle_maximize").then(showMaximized);
  document.getElementById("close").onclick = () => invoke("plugin:window|close");
  window.addEventListener("resize", () => { if (bridge) showMaximized().catch(() => {}); });

  document.getElementById("sign-in").onclick = () => {
    location.href = "/api/auth-bridge/start?to=desktop";
  };
  document.getElementById("popup-own").onclick = () => window.open("/about.html");
  document.getElementById("popup-external").onclick = () => window.open("https://example.org/");
})();
