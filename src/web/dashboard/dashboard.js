// The logger's dashboard: a row per meter, kept live by the server's events
// (one each second), a trend of the last hour beside each, and a longer
// trend of the meter chosen. Every text from the server is set as text,
// never as markup.
"use strict";

const TEXTS = {
  en: {
    title: "TR8420P logger",
    meter: "Meter", line: "Line", address: "Address", value: "Measured value",
    frequency: "Frequency", retransmission: "Retransmission", relays: "Relays R1 / R2",
    link: "Link", records: "Records", lastHour: "Last hour",
    hint: "Choose a meter to see its trend over a longer span.",
    spanHour: "1 hour", spanDay: "1 day", spanRing: "Whole ring",
    live: "live", offline: "not connected", loading: "loading…", noRecords: "no records",
    stored: "stored", waiting: "waiting", notStored: "not stored",
    open: "open", closed: "closed", none: "–",
    states: { closed: "Link closed", waiting: "Waiting for reply", answering: "Link OK",
              not_answering: "Meter not answering", bad_answers: "Bad replies",
              device_gone: "Port unavailable", no_library: "Link library missing",
              not_sent: "Bad port or address, not sent" },
  },
  zh: {
    title: "TR8420P 记录器",
    meter: "仪表", line: "线路", address: "地址", value: "输入测量值",
    frequency: "频率", retransmission: "变送值", relays: "继电器 R1 / R2",
    link: "通讯", records: "记录", lastHour: "最近一小时",
    hint: "点击一台仪表，查看它更长时间的趋势。",
    spanHour: "1 小时", spanDay: "1 天", spanRing: "全部记录",
    live: "实时", offline: "未连接", loading: "读取中…", noRecords: "无记录",
    stored: "已存储", waiting: "等待存储", notStored: "未能存储",
    open: "释放", closed: "吸合", none: "–",
    states: { closed: "通讯关闭", waiting: "等待应答", answering: "通讯正常",
              not_answering: "仪表无应答", bad_answers: "应答错误",
              device_gone: "通讯端口不可用", no_library: "找不到通讯库",
              not_sent: "端口或地址无效，未发送" },
  },
};
const T = document.documentElement.lang.startsWith("zh") ? TEXTS.zh : TEXTS.en;
const HOUR_MS = 3600 * 1000;

const rows = new Map();   // meter id -> { row, cells, trend: [[t, lo, hi]], canvas, meter }
let chosen = null;        // the meter whose long trend is shown
let chosenSpan = "hour";

function el(tag, cls) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  return e;
}

function fixed(v, decimals) {
  return typeof v === "number" ? v.toFixed(Math.max(0, Math.min(4, decimals))) : T.none;
}

function apiPath(id, what) {
  return "/api/meters/" + encodeURIComponent(id) + "/" + what;
}

function addRow(m) {
  const row = el("tr");
  row.setAttribute("data-meter", m.id);
  const cells = {};
  for (const name of ["id", "line", "address", "value", "frequency", "retransmission", "relays",
                      "link", "records", "trend"]) {
    const td = el("td", name === "value" ? "value" : (name === "frequency" ||
                  name === "retransmission" || name === "address" ? "num" : ""));
    td.setAttribute("data-field", name);
    td.setAttribute("data-meter", m.id);
    row.appendChild(td);
    cells[name] = td;
  }
  const canvas = el("canvas");
  canvas.width = 240;
  canvas.height = 44;
  cells.trend.appendChild(canvas);
  row.addEventListener("click", () => choose(m.id));
  document.querySelector("#meters tbody").appendChild(row);
  const entry = { row, cells, canvas, trend: [], meter: m };
  rows.set(m.id, entry);
  fetch(apiPath(m.id, "trend?span=hour")).then(r => r.ok ? r.json() : null).then(t => {
    if (!t) return;
    entry.trend = t.points.concat(entry.trend.filter(p => p[0] > (t.points.length ?
      t.points[t.points.length - 1][0] : 0)));
    drawTrend(entry.canvas, entry.trend, Date.now() - HOUR_MS, Date.now(), false, m);
  });
  return entry;
}

function show(meters) {
  for (const m of meters) {
    const e = rows.get(m.id) || addRow(m);
    e.meter = m;
    const c = e.cells;
    c.id.textContent = m.id;
    c.line.textContent = m.line;
    c.address.textContent = String(m.address);
    c.value.textContent = typeof m.value === "number"
      ? fixed(m.value, m.decimals) + (m.unit ? " " + m.unit : "") : T.none;
    c.frequency.textContent = fixed(m.frequency, 0);
    c.retransmission.textContent = fixed(m.retransmission, 0);
    c.relays.replaceChildren();
    for (const k of ["relay1", "relay2"]) {
      const s = el("span", m[k] === "closed" ? "relay-closed" : "");
      s.textContent = m[k] ? (m[k] === "closed" ? T.closed : T.open) : T.none;
      if (k === "relay2") c.relays.appendChild(document.createTextNode(" / "));
      c.relays.appendChild(s);
    }
    c.link.textContent = T.states[m.link] || m.link;
    c.link.className = "state-" + m.link;
    let records = m.storing ? T.stored : T.notStored;
    if (m.records_waiting > 0) records += " (" + m.records_waiting + " " + T.waiting + ")";
    if (m.store_problem) records += ": " + m.store_problem;
    c.records.textContent = records;
    c.records.className = m.storing ? "" : "problem";
    c.records.title = m.record ? m.record.time : "";
    // The newest record joins the last hour's trend.
    if (m.record && m.record.time) {
      const t = Date.parse(m.record.time);
      const last = e.trend.length ? e.trend[e.trend.length - 1][0] : 0;
      if (t > last) {
        const v = m.record.measured_value;
        e.trend.push([t, v, v]);
        while (e.trend.length && e.trend[0][0] < t - HOUR_MS) e.trend.shift();
      }
    }
    drawTrend(e.canvas, e.trend, Date.now() - HOUR_MS, Date.now(), false, m);
    if (chosen === m.id && chosenSpan === "hour") drawDetail(e.trend, m);
  }
}

// Draws points [t, lo, hi] between t0 and t1: a line through each stretch's
// band, broken where a stretch has no value.
function drawTrend(canvas, points, t0, t1, axes, meter) {
  const g = canvas.getContext("2d");
  const w = canvas.width, h = canvas.height;
  g.clearRect(0, 0, w, h);
  const left = axes ? 64 : 2, right = axes ? 12 : 2, top = axes ? 10 : 3, bottom = axes ? 26 : 3;
  let lo = Infinity, hi = -Infinity;
  for (const p of points) {
    if (p[0] < t0 || p[1] === null) continue;
    lo = Math.min(lo, p[1]);
    hi = Math.max(hi, p[2]);
  }
  g.fillStyle = "#fbfcfd";
  g.fillRect(left, top, w - left - right, h - top - bottom);
  if (!isFinite(lo)) return false;
  if (hi - lo < 1e-9) { lo -= 1; hi += 1; }
  const pad = (hi - lo) * 0.08;
  lo -= pad; hi += pad;
  const x = t => left + (t - t0) / Math.max(1, t1 - t0) * (w - left - right);
  const y = v => top + (hi - v) / (hi - lo) * (h - top - bottom);
  if (axes) {
    g.strokeStyle = "#d0d7de";
    g.fillStyle = "#57606a";
    g.font = "12px sans-serif";
    g.lineWidth = 1;
    for (let i = 0; i <= 4; ++i) {
      const v = lo + (hi - lo) * i / 4, yy = Math.round(y(v)) + 0.5;
      g.beginPath(); g.moveTo(left, yy); g.lineTo(w - right, yy); g.stroke();
      g.fillText(fixed(v, meter.decimals + 1), 4, yy + 4);
    }
    for (let i = 0; i <= 4; ++i) {
      const t = t0 + (t1 - t0) * i / 4;
      const d = new Date(t);
      const label = (t1 - t0 > 26 * HOUR_MS ? (d.getMonth() + 1) + "-" + d.getDate() + " " : "") +
        String(d.getHours()).padStart(2, "0") + ":" + String(d.getMinutes()).padStart(2, "0");
      g.fillText(label, Math.min(w - right - 40, Math.max(left, x(t) - 16)), h - 8);
    }
  }
  g.strokeStyle = "#c62828";
  g.fillStyle = "#c6282833";
  g.lineWidth = axes ? 1.5 : 1;
  g.beginPath();
  let drawing = false;
  for (const p of points) {
    if (p[0] < t0 || p[1] === null) { drawing = false; continue; }
    const xx = x(p[0]), yy = y((p[1] + p[2]) / 2);
    if (drawing) g.lineTo(xx, yy); else g.moveTo(xx, yy);
    drawing = true;
  }
  g.stroke();
  for (const p of points)
    if (p[0] >= t0 && p[1] !== null && p[2] - p[1] > 0)
      g.fillRect(x(p[0]), y(p[2]), 1, Math.max(1, y(p[1]) - y(p[2])));
  return true;
}

function drawDetail(points, meter) {
  const canvas = document.getElementById("detail-chart");
  const now = Date.now();
  const t0 = chosenSpan === "hour" ? now - HOUR_MS : chosenSpan === "day" ? now - 24 * HOUR_MS
    : (points.length ? points[0][0] : now - HOUR_MS);
  const drawn = drawTrend(canvas, points, t0, now, true, meter);
  document.getElementById("detail-note").textContent = drawn ? "" : T.noRecords;
}

function choose(id, span) {
  chosen = id;
  chosenSpan = span || chosenSpan;
  const e = rows.get(id);
  for (const r of rows.values()) r.row.classList.toggle("selected", r === e);
  const section = document.getElementById("detail");
  section.hidden = false;
  document.getElementById("detail-title").textContent =
    id + " · " + e.meter.line + " · " + T.address + " " + e.meter.address +
    (e.meter.unit ? " (" + e.meter.unit + ")" : "");
  for (const b of document.querySelectorAll(".spans button"))
    b.classList.toggle("chosen", b.getAttribute("data-span") === chosenSpan);
  if (chosenSpan === "hour") { drawDetail(e.trend, e.meter); return; }
  document.getElementById("detail-note").textContent = T.loading;
  const asked = chosenSpan;
  fetch(apiPath(id, "trend?span=" + asked)).then(r => r.ok ? r.json() : null).then(t => {
    if (chosen === id && chosenSpan === asked && t) drawDetail(t.points, e.meter);
  });
}

function setLive(on) {
  const live = document.getElementById("live");
  live.textContent = on ? T.live : T.offline;
  live.className = "live " + (on ? "on" : "off");
}

function start() {
  document.title = T.title;
  for (const e of document.querySelectorAll("[data-text]"))
    e.textContent = T[e.getAttribute("data-text")];
  for (const b of document.querySelectorAll(".spans button"))
    b.addEventListener("click", () => chosen && choose(chosen, b.getAttribute("data-span")));
  setLive(false);
  fetch("/api/meters").then(r => r.json()).then(show);
  const events = new EventSource("/api/events");
  events.onopen = () => setLive(true);
  events.onerror = () => setLive(false);
  events.onmessage = ev => { setLive(true); show(JSON.parse(ev.data)); };
}

start();
