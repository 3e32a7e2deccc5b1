// The owner's page: fills the dashboard, the call history and the SMS list
// from /api/status and keeps them up to date. Every value goes in as text
// (textContent), never as markup.
"use strict";

const POLL_MS = 1000;

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (cls) e.className = cls;
  return e;
}

function setText(id, text) {
  const e = document.getElementById(id);
  if (e) e.textContent = text === undefined || text === null || text === "" ? "-" : String(text);
}

function duration(s) {
  if (s === null || s === undefined) return "-";
  s = Math.max(0, Math.floor(s));
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), sec = s % 60;
  const mm = String(m).padStart(h ? 2 : 1, "0"), ss = String(sec).padStart(2, "0");
  return (h ? h + ":" : "") + mm + ":" + ss;
}

function when(t) {
  if (!t) return "-";
  const d = new Date(t * 1000);
  return d.toLocaleString();
}

function fillTable(id, rows, noneId) {
  const table = document.getElementById(id);
  if (!table) return;
  const body = table.tBodies[0];
  const fresh = document.createElement("tbody");
  for (const cells of rows) {
    const tr = document.createElement("tr");
    for (const c of cells) {
      if (c instanceof Node) {
        const td = document.createElement("td");
        td.appendChild(c);
        tr.appendChild(td);
      } else {
        tr.appendChild(el("td", c));
      }
    }
    fresh.appendChild(tr);
  }
  table.replaceChild(fresh, body);
  if (noneId) {
    const none = document.getElementById(noneId);
    if (none) none.hidden = rows.length > 0;
  }
}

function signalText(g) {
  if (g.signal === null || g.signal === undefined) return "not read yet";
  if (g.signal === 99) return "unknown (99)";
  const bars = Math.min(5, Math.round(g.signal / 6.2));
  const dbm = g.signal_dbm !== null && g.signal_dbm !== undefined ? g.signal_dbm + " dBm, " : "";
  return "\u2582\u2583\u2585\u2586\u2587".slice(0, bars).padEnd(5, "\u00b7") + "  " + dbm + "CSQ " + g.signal;
}

function renderDashboard(st) {
  const agent = st.agent || {}, ata = st.ata || {};
  const g = ata.gsm;
  if (g) {
    setText("gsm-state", g.state);
    setText("gsm-reg", g.registration + (g.registered ? "" : " (not registered)"));
    setText("gsm-signal", signalText(g));
    setText("gsm-model", g.model);
    setText("gsm-fwd", g.forwarding === null ? "unknown" : g.forwarding || "none");
    setText("gsm-call", g.call ? g.call.direction + " " + g.call.number +
            (g.call.answered ? ", up " + duration(st.time - g.call.answered) : ", not answered") : "none");
  } else {
    setText("gsm-state", ata.program ? "no module" : "-");
  }
  fillTable("calls", (agent.calls || []).map(c => [
    c.line + 1, c.direction, c.from, c.to, c.name, c.state,
    el("span", duration(c.duration), "duration"), c.codec,
    c.rtp ? c.rtp.tx + " / " + c.rtp.rx : "-",
  ]), "calls-none");
  const channels = {};
  for (const ch of ata.channels || []) channels[ch.channel] = ch;
  fillTable("lines", (agent.lines || []).map(l => {
    const ch = channels[l.line] || {};
    return [
      l.line + 1, l.number, l.account, l.server || "(peer to peer)",
      el("span", l.registration, "reg-" + l.registration),
      l.expires_in === null || l.expires_in === undefined ? "-" : duration(l.expires_in),
      l.state, ch.hook ? ch.hook + "-hook" : "-", el("span", ch.lamp || "-", "lamp-" + (ch.lamp || "none")),
    ];
  }));
}

function renderCalls(st) {
  const agent = st.agent || {}, ata = st.ata || {};
  fillTable("sip-history", (agent.history || []).map(h => [
    when(h.start), h.line + 1, h.direction, h.from, h.to,
    h.result + (h.code ? " (" + h.code + ")" : ""), duration(h.duration),
  ]));
  fillTable("gsm-history", (ata.history || []).map(h => [
    when(h.start), h.channel, h.direction, h.number, h.result, duration(h.duration),
  ]));
}

function renderSms(st) {
  const ata = st.ata || {};
  fillTable("sms-list", (ata.sms || []).map(m => [
    when(m.time), m.direction === "in" ? "from" : "to", m.number,
    m.text !== undefined ? m.text : "(" + m.length + " characters)",
  ]));
}

const RENDER = { dashboard: renderDashboard, calls: renderCalls, sms: renderSms };

async function poll(page) {
  try {
    const r = await fetch("/api/status" + (page === "sms" ? "?texts=1" : ""),
                          { credentials: "same-origin", cache: "no-store" });
    if (r.status === 401) { window.location.href = "/login"; return; }
    const st = await r.json();
    RENDER[page](st);
    setText("updated", new Date().toLocaleTimeString());
    const off = document.getElementById("offline");
    if (off) off.hidden = !!(st.agent && st.ata);
  } catch (e) {
    const off = document.getElementById("offline");
    if (off) off.hidden = false;
  }
  window.setTimeout(() => poll(page), POLL_MS);
}

document.addEventListener("DOMContentLoaded", () => {
  const page = document.body.dataset.page;
  if (RENDER[page]) poll(page);
});
