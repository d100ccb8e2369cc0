// Starter page script: greets through the command bridge of the window shell.

// Engines without native "modulepreload" support get a small stand-in that fetches the
// preloaded modules early, so they are in the cache when the module graph asks for them.
(function preloadModules() {
  const relList = document.createElement("link").relList;
  if (relList && relList.supports && relList.supports("modulepreload")) {
    return;
  }

  for (const link of document.querySelectorAll('link[rel="modulepreload"]')) {
    preload(link);
  }
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.type !== "childList") continue;
      for (const node of record.addedNodes) {
        if (node.tagName === "LINK" && node.rel === "modulepreload") preload(node);
      }
    }
  }).observe(document, { childList: true, subtree: true });

  function requestOptions(link) {
    const options = {};
    if (link.integrity) options.integrity = link.integrity;
    if (link.referrerPolicy) options.referrerPolicy = link.referrerPolicy;
    if (link.crossOrigin === "use-credentials") options.credentials = "include";
    else if (link.crossOrigin === "anonymous") options.credentials = "omit";
    else options.credentials = "same-origin";
    return options;
  }

  // The marker keeps a link that is added twice from being fetched twice.
  function preload(link) {
    if (link.ep) return;
    link.ep = true;
    fetch(link.href, requestOptions(link));
  }
})();

async function invoke(cmd, args = {}, options) {
  return window.__CASEMENT_BRIDGE__.invoke(cmd, args, options);
}

let nameInput;
let messageLine;

async function greet() {
  if (!nameInput || !messageLine) return;
  // textContent, never innerHTML: the reply is shown as text even when it looks like markup.
  messageLine.textContent = await invoke("greet", { name: nameInput.value });
}

window.addEventListener("DOMContentLoaded", () => {
  nameInput = document.querySelector("#greet-input");
  messageLine = document.querySelector("#greet-msg");
  document.querySelector("#greet-form")?.addEventListener("submit", (event) => {
    event.preventDefault();
    greet();
  });
});
