// The inspector's page: reads the screen through the inspector's endpoints (relative to this page's
// address, which carries the token), draws the boxes over the picture, and acts on the selection.
"use strict";

const $ = (id) => document.getElementById(id);

const state = {
  reading: null,    // the last api/reading reply
  selected: null,   // the selected element's id
  busy: false,      // an action or a reading is on its way
  network: { pid: 0, cursor: 0, entries: new Map(), rules: [], chosen: null, timer: null, polling: false },
};

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === "class") node.className = value;
    else if (key.startsWith("data-")) node.setAttribute(key, value);
    else node[key] = value;
  }
  for (const child of children) node.append(child);
  return node;
}

async function api(path, options) {
  let response;
  try {
    response = await fetch(path, options);
  } catch (e) {
    return { status: 0, ok: false, body: { error: "the inspector does not answer (" + e.message + "); is quobel inspect still running?" } };
  }
  let body = null;
  try {
    body = await response.json();
  } catch (e) {
    body = { error: "the inspector's answer is not JSON (HTTP " + response.status + ")" };
  }
  return { status: response.status, ok: response.ok, body };
}

// ---- the screen

function frontText(front) {
  if (!front) return "nothing in front";
  let text = front.kind || "front";
  if (front.name) text += " '" + front.name + "'";
  if (front.over) text += " over " + front.over;
  if (front.settled === false) text += " (still moving)";
  return text;
}

function showScreenLine(reading) {
  const line = $("screen-line");
  const key = reading.screen && reading.screen.key != null ? String(reading.screen.key) : "(no key)";
  line.replaceChildren("screen ", el("b", { textContent: key }),
    " (" + ((reading.screen && reading.screen.source) || "?") + ") · " + frontText(reading.front) +
    " · " + reading.boxes.length + " affordances");
  line.dataset.screen = key;
}

function boxTip(box) {
  const lines = [["id", box.id], ["label", box.label == null ? "—" : box.label], ["kind", box.kind],
    ["actions", (box.actions || []).join(", ") || "—"], ["state", box.states.join(", ") || "on screen, uncovered"]];
  return lines.map(([k, v]) => [el("b", { textContent: k + " " }), String(v), el("br")]).flat();
}

function showBoxes(reading) {
  const layer = $("boxes");
  layer.replaceChildren();
  const canvas = reading.canvas;
  if (!canvas) return;
  const width = canvas.right - canvas.left, height = canvas.bottom - canvas.top;
  $("frame").style.aspectRatio = width + " / " + height;
  // Larger boxes first, so that the smaller ones inside them lie on top and take the pointer.
  const drawn = reading.boxes.filter((b) => b.box).sort((a, b) =>
    (b.box.right - b.box.left) * (b.box.bottom - b.box.top) - (a.box.right - a.box.left) * (a.box.bottom - a.box.top));
  const tip = $("tip");
  for (const box of drawn) {
    const div = el("div", { class: "box", "data-id": box.id, title: "" });
    div.style.left = ((box.box.left - canvas.left) / width * 100) + "%";
    div.style.top = ((box.box.top - canvas.top) / height * 100) + "%";
    div.style.width = ((box.box.right - box.box.left) / width * 100) + "%";
    div.style.height = ((box.box.bottom - box.box.top) / height * 100) + "%";
    if (box.states.includes("covered")) div.classList.add("covered");
    if (box.states.includes("off screen")) div.classList.add("off-screen");
    if (box.id === state.selected) div.classList.add("chosen");
    div.addEventListener("mousemove", (event) => {
      tip.replaceChildren(...boxTip(box));
      tip.hidden = false;
      tip.style.left = (event.clientX + 14) + "px";
      tip.style.top = (event.clientY + 14) + "px";
    });
    div.addEventListener("mouseleave", () => { tip.hidden = true; });
    div.addEventListener("click", () => select(box.id));
    layer.append(div);
  }
}

function treeNode(node) {
  const site = node.callSite;
  const label = el("span", { class: "node" });
  label.append(el("span", { class: "class", textContent: (node.class || node.kind || "") + " " }));
  label.append(site != null ? String(site) : "");
  if (node.text && node.text !== site) label.append(" “" + node.text + "”");
  if (node.bounds) label.append(el("span", { class: "class", textContent: " " + node.bounds }));
  if (site != null) {
    label.dataset.id = site;
    label.addEventListener("click", () => select(site));
  }
  const item = el("li", {}, label);
  if (Array.isArray(node.children) && node.children.length) item.append(el("ul", {}, ...node.children.map(treeNode)));
  return item;
}

function showTree(reading) {
  $("tree").replaceChildren(el("ul", {}, ...(reading.windows || []).map(treeNode)));
}

async function load() {
  state.busy = true;
  const answer = await api("api/reading");
  state.busy = false;
  if (!answer.ok) {
    $("screen-line").replaceChildren(el("span", { class: "error", textContent: answer.body.error }));
    return;
  }
  const reading = answer.body;
  state.reading = reading;
  showScreenLine(reading);
  const picture = $("picture");
  const error = $("picture-error");
  error.hidden = !!reading.picture;
  error.textContent = reading.picture ? "" : "no picture: " + reading.picture_error;
  if (reading.picture) picture.src = reading.picture;
  else picture.removeAttribute("src");
  picture.dataset.reading = reading.reading;
  showBoxes(reading);
  showTree(reading);
  document.body.dataset.reading = reading.reading;
  if (state.selected && !reading.boxes.some((b) => b.id === state.selected) && !document.querySelector(`#tree [data-id="${CSS.escape(state.selected)}"]`))
    clearSelection();
  else if (state.selected) select(state.selected);
}

// ---- the selection

function clearSelection() {
  state.selected = null;
  $("sel-title").textContent = "No element selected";
  $("sel-hint").hidden = false;
  $("sel-facts").hidden = true;
  $("sel-more").hidden = true;
  markChosen();
  updateButtons();
}

function markChosen() {
  for (const node of document.querySelectorAll(".chosen:not(tr)")) node.classList.remove("chosen");
  if (!state.selected) return;
  const query = `[data-id="${CSS.escape(state.selected)}"]`;
  for (const node of document.querySelectorAll(`#boxes ${query}, #tree ${query}`)) node.classList.add("chosen");
  const inTree = document.querySelector(`#tree ${query}`);
  if (inTree) inTree.scrollIntoView({ block: "nearest" });
}

function rows(table, pairs) {
  table.replaceChildren(...pairs.map(([k, v]) => el("tr", {}, el("td", { textContent: k }), el("td", { textContent: v }))));
}

async function select(id) {
  state.selected = id;
  markChosen();
  updateButtons();
  const answer = await api("api/element?id=" + encodeURIComponent(id));
  if (state.selected !== id) return;
  if (!answer.ok) {
    $("sel-title").textContent = answer.body.error;
    $("sel-facts").hidden = true;
    $("sel-more").hidden = true;
    return;
  }
  const d = answer.body;
  const a = d.affordance || {};
  $("sel-title").textContent = a.label || (d.node && d.node.text) || d.id;
  $("sel-hint").hidden = true;
  $("sel-facts").hidden = false;
  $("sel-more").hidden = false;
  $("sel-id").textContent = d.id;
  $("sel-label").textContent = a.label == null ? "—" : a.label;
  $("sel-kind").textContent = a.kind || (d.node && d.node.kind) || "—";
  $("sel-actions").textContent = (a.actions || []).join(", ") || "—";
  $("sel-state").textContent = d.states ? (d.states.join(", ") || "on screen, uncovered") : "no affordance (in the tree only)";
  $("sel-path").textContent = (d.tree_path || []).join(" › ") || "—";
  $("sel-paint").textContent = d.paint ? JSON.stringify(d.paint) : "—";
  rows($("sel-locators"), Object.entries(d.locators || {}));
  rows($("sel-candidates"), Object.entries(d.candidates || {}).map(([tier, text]) => ["tier " + tier, text]));
  $("sel-node").textContent = JSON.stringify(d.node || a, null, 1);
}

// ---- acting

function showReply(answer) {
  const body = answer.body;
  $("reply").hidden = false;
  $("reply-command").textContent = body.command ? "› " + body.command : "";
  const reply = body.reply;
  const sentence = body.error || (reply && (reply.error || (reply.ok === false ? "refused" : null)));
  const refusal = $("refusal");
  refusal.hidden = !sentence;
  refusal.textContent = sentence || "";
  $("reply-json").textContent = JSON.stringify(reply !== undefined ? reply : body, null, 1);
}

async function act(button) {
  const request = { action: button.dataset.act };
  if (state.selected && !["back", "keyboard", "settle"].includes(request.action)) request.id = state.selected;
  if (request.action === "type") request.text = $("type-text").value;
  if (button.dataset.direction) request.direction = button.dataset.direction;
  for (const b of document.querySelectorAll("#acts button")) b.disabled = true;
  try {
    const answer = await api("api/act", {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(request),
    });
    showReply(answer);
    await load();
  } finally {
    updateButtons();
  }
}

function updateButtons() {
  for (const b of document.querySelectorAll("#acts button")) b.disabled = b.hasAttribute("data-needs-id") && !state.selected;
}

// ---- the network log

function answeredBy(entry, rules) {
  const parts = [];
  if (entry.rule != null) parts.push("rule " + (rules[entry.rule] || "#" + entry.rule));
  if (entry.mocked) parts.push(entry.mocked);
  if (entry.blocked) parts.push("offline");
  if (Array.isArray(entry.patched) && entry.patched.length) parts.push("patch " + entry.patched.map(String).join(", "));
  if (entry.patch_skipped) parts.push("patch skipped");
  if (!parts.length) parts.push(entry.status === undefined ? "…" : "network");
  return parts.join(" · ");
}

function finished(entry) { return entry.status !== undefined || entry.failed !== undefined || entry.blocked; }

function showNetwork() {
  const net = state.network;
  const entries = [...net.entries.values()].sort((a, b) => b.seq - a.seq);
  const first = entries.length ? entries[entries.length - 1].ms : 0;  // times are from the oldest request shown
  $("network-line").textContent = entries.length + " requests (newest first) · rules: " + (net.rules.join(", ") || "none");
  $("requests").tBodies[0].replaceChildren(...entries.map((e) => {
    const row = el("tr", { "data-seq": e.seq },
      el("td", { textContent: e.seq }),
      el("td", { textContent: e.method }),
      el("td", { textContent: e.host + e.path }),
      el("td", { class: e.status == null && finished(e) ? "fail" : "", textContent: e.status != null ? e.status : (e.failed || (finished(e) ? "—" : "…")) }),
      el("td", { class: "by", textContent: answeredBy(e, net.rules) }),
      el("td", { textContent: e.took_ms != null ? e.took_ms + " ms" : "" }),
      el("td", { textContent: "+" + ((e.ms - first) / 1000).toFixed(2) + " s" }));
    if (e.seq === net.chosen) row.classList.add("chosen");
    row.addEventListener("click", () => showExchange(e.seq));
    return row;
  }));
}

async function pollNetwork() {
  const net = state.network;
  if (net.polling) return;  // one read at a time, however slow the agent answers
  net.polling = true;
  let answer;
  try {
    answer = await api("api/network?since=" + net.cursor + "&pid=" + net.pid);
  } finally {
    net.polling = false;
  }
  if (!answer.ok) {
    $("network-line").textContent = answer.body.error;
    return;
  }
  const body = answer.body;
  if (body.pid !== net.pid) {  // the app started again: its log starts again too
    net.entries.clear();
    net.pid = body.pid;
  }
  for (const entry of body.requests) net.entries.set(entry.seq, entry);
  net.rules = body.rules || [];
  // Read again from the oldest request still on its way, so that its end shows.
  const open = [...net.entries.values()].filter((e) => !finished(e)).map((e) => e.seq);
  net.cursor = open.length ? Math.min(...open) - 1 : Math.max(0, ...net.entries.keys());
  showNetwork();
}

async function showExchange(seq) {
  state.network.chosen = seq;
  showNetwork();
  const answer = await api("api/body?seq=" + seq + "&pid=" + state.network.pid);
  $("exchange-title").textContent = answer.ok ? "#" + seq + " " + answer.body.url : "#" + seq;
  $("exchange-body").textContent = answer.ok ? JSON.stringify(answer.body, null, 2) : answer.body.error;
}

// ---- tabs

function showTab(name) {
  const network = name === "network";
  $("screen-view").hidden = network;
  $("network-view").hidden = !network;
  $("tab-screen").setAttribute("aria-selected", String(!network));
  $("tab-network").setAttribute("aria-selected", String(network));
  const net = state.network;
  clearInterval(net.timer);
  net.timer = null;
  if (network) {
    pollNetwork();
    net.timer = setInterval(pollNetwork, 1000);
  } else {
    load();
  }
}

document.addEventListener("DOMContentLoaded", () => {
  $("tab-screen").addEventListener("click", () => showTab("screen"));
  $("tab-network").addEventListener("click", () => showTab("network"));
  $("refresh").addEventListener("click", () => (state.network.timer ? pollNetwork() : load()));
  for (const b of document.querySelectorAll("#acts button")) b.addEventListener("click", () => act(b));
  updateButtons();
  load();
});
