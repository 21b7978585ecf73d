// The emulator's web console: reads and steers the emulator through its
// control API only (the cookie set by the page load carries the token).
'use strict';

const state = { disks: [], commands: [], invoices: {}, traceRows: 0 };
const kTraceRows = 300;

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === 'class') e.className = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v);
  }
  for (const c of children) e.append(c instanceof Node ? c : document.createTextNode(String(c)));
  return e;
}

async function api(method, path, body) {
  const init = { method, headers: {}, credentials: 'same-origin' };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const r = await fetch(path, init);
  const text = await r.text();
  let data = null;
  try { data = text ? JSON.parse(text) : null; } catch (e) { data = text; }
  if (!r.ok) throw new Error((data && data.error) || (r.status + ' ' + r.statusText));
  return data;
}

function clockText(t) {
  return t.length === 14 ? `${t.slice(0, 4)}-${t.slice(4, 6)}-${t.slice(6, 8)} ${t.slice(8, 10)}:${t.slice(10, 12)}:${t.slice(12)}` : t;
}

function renderDisks() {
  const box = document.getElementById('disks');
  box.replaceChildren();
  for (const d of state.disks) {
    const stock = d.stock.map(s => `${s.type}: ${s.left}`).join(', ') || '-';
    const rows = [
      ['number', d.number], ['plugged', d.plugged ? 'yes' : 'no'], ['open', d.open ? 'yes' : 'no'],
      ['PIN checked', d.pinChecked ? 'yes' : 'no'], ['tries left', `${d.triesLeft} of ${d.maxTries}`],
      ['PIN locked', d.locked ? 'yes' : 'no'], ['clock', clockText(d.clock) + (d.clockFixed ? ' (fixed)' : '')],
      ['free space', d.freeSpace], ['stock by type', stock], ['invoices', d.invoices],
      ['declarations', d.declarations], ['control data', d.controlData], ['fault rules', d.faults],
    ];
    const dl = el('dl');
    for (const [k, v] of rows) dl.append(el('dt', {}, k), el('dd', {}, v));
    const act = (path, method, body) => async () => {
      try { await api(method || 'POST', `/api/disks/${d.id}/${path}`, body); } catch (e) { alert(e.message); }
      refresh();
    };
    const card = el('div', { class: 'card' + (d.plugged ? '' : ' unplugged'), id: `disk-${d.id}`, 'data-plugged': String(d.plugged) },
      el('h3', {}, `Disk ${d.id} (generation ${d.generation})`), dl,
      d.plugged ? el('button', { id: `unplug-${d.id}`, onclick: act('unplug') }, 'Unplug')
                : el('button', { id: `plug-${d.id}`, onclick: act('plug') }, 'Plug'),
      el('button', { id: `pin-reset-${d.id}`, onclick: act('pin', 'POST', { action: 'reset' }) }, 'Reset PIN tries'),
      el('button', { id: `pin-lock-${d.id}`, onclick: act('pin', 'POST', { action: 'lock' }) }, 'Lock PIN'),
      el('button', { id: `full-${d.id}`, onclick: act('full') }, 'Make full'));
    box.append(card);
  }
  const sel = document.getElementById('fault-disk');
  const keep = sel.value;
  sel.replaceChildren(...state.disks.map(d => el('option', { value: d.id }, `disk ${d.id}`)));
  if (keep) sel.value = keep;
  renderCommands();
}

function renderCommands() {
  const disk = document.getElementById('fault-disk').value || '1';
  const sel = document.getElementById('fault-command');
  const keep = sel.value;
  const names = state.commands.filter(c => c['opcode' + disk]).map(c => c.name);
  sel.replaceChildren(el('option', { value: 'any' }, 'any'), ...[...new Set(names)].map(n => el('option', { value: n }, n)));
  if (names.includes(keep)) sel.value = keep;
}

async function renderInvoices() {
  const body = document.querySelector('#invoices tbody');
  const rows = [];
  for (const d of state.disks) {
    if (d.generation !== 1) continue;
    const page = await api('GET', `/api/disks/${d.id}/invoices?limit=500&offset=${Math.max(0, d.invoices - 500)}`);
    for (const inv of page.items.reverse()) {
      rows.push(el('tr', { 'data-code': inv.code, 'data-number': String(inv.number) },
        el('td', {}, d.id), el('td', { class: 'mono' }, inv.code), el('td', { class: 'mono' }, inv.number),
        el('td', {}, inv.type), el('td', {}, inv.statusText), el('td', { class: 'mono' }, clockText(inv.time)),
        el('td', { class: 'mono fields', title: inv.text }, inv.text)));
    }
  }
  body.replaceChildren(...rows);
}

async function renderFaults() {
  const body = document.querySelector('#faults tbody');
  const rows = [];
  for (const d of state.disks) {
    for (const f of await api('GET', `/api/disks/${d.id}/faults`)) {
      const value = f.status || (f.bytes !== undefined ? `${f.bytes} bytes` : '') || (f.delayMs !== undefined ? `${f.delayMs} ms` : '');
      rows.push(el('tr', {},
        el('td', {}, d.id), el('td', {}, f.id), el('td', {}, f.kind), el('td', {}, f.command),
        el('td', {}, f.skip), el('td', {}, f.count === 0 ? 'every' : f.count), el('td', { class: 'mono' }, value),
        el('td', {}, f.used),
        el('td', {}, el('button', { onclick: async () => { await api('DELETE', `/api/disks/${d.id}/faults/${f.id}`); refresh(); } }, 'Remove'))));
    }
  }
  body.replaceChildren(...rows);
}

let refreshing = null;
async function refresh() {
  if (refreshing) { refreshing.again = true; return; }
  refreshing = { again: false };
  try {
    state.disks = await api('GET', '/api/disks');
    renderDisks();
    await renderInvoices();
    await renderFaults();
  } catch (e) {
    document.getElementById('connection').textContent = 'error: ' + e.message;
  }
  const again = refreshing.again;
  refreshing = null;
  if (again) refresh();
}

function traceRow(ev) {
  const time = new Date(ev.time).toISOString().slice(11, 23);
  let cells;
  let cls = '';
  if (ev.type === 'command') {
    const failed = ev.transportFailure || ev.status !== '0x0000';
    cls = failed ? 'fail' : '';
    cells = [time, ev.disk, ev.command, ev.direction, ev.length,
             ev.transportFailure ? 'transport failure' : ev.status, ev.ms];
  } else {
    cls = 'change';
    let what = ev.type;
    if (ev.type === 'invoice') what = `invoice issued ${ev.code} ${ev.number}`;
    if (ev.type === 'fault') what = `fault fired: rule ${ev.rule.id} (${ev.rule.kind}, ${ev.rule.command})`;
    if (ev.type === 'state') what = `changed: ${ev.action}`;
    if (ev.type === 'pin-locked') what = 'PIN locked';
    cells = [time, ev.disk === undefined ? '' : ev.disk, what, '', '', '', ''];
  }
  return el('tr', { class: cls, 'data-type': ev.type }, ...cells.map(c => el('td', {}, c)));
}

function connectEvents() {
  const badge = document.getElementById('connection');
  const source = new EventSource('/api/events?since=0');
  const body = document.querySelector('#trace tbody');
  source.onopen = () => { badge.textContent = 'live'; badge.className = 'badge live'; };
  source.onerror = () => { badge.textContent = 'reconnecting'; badge.className = 'badge'; };
  let pending = null;
  source.onmessage = (m) => {
    const ev = JSON.parse(m.data);
    body.prepend(traceRow(ev));
    while (body.rows.length > kTraceRows) body.deleteRow(body.rows.length - 1);
    if (ev.type !== 'command' || ev.command !== 'data-link read') {
      // Many commands come in bursts: one refresh for a burst.
      if (!pending) pending = setTimeout(() => { pending = null; refresh(); }, 150);
    }
  };
}

async function addFault(e) {
  e.preventDefault();
  const err = document.getElementById('fault-error');
  err.textContent = '';
  const v = id => document.getElementById(id).value;
  const rule = { kind: v('fault-kind'), command: v('fault-command'), skip: Number(v('fault-skip')), count: Number(v('fault-count')) };
  if (rule.kind === 'status') rule.status = v('fault-status');
  if (rule.kind === 'short' || rule.kind === 'long') rule.bytes = Number(v('fault-bytes'));
  if (rule.kind === 'delay') rule.delayMs = Number(v('fault-delay'));
  try {
    await api('POST', `/api/disks/${v('fault-disk')}/faults`, rule);
  } catch (x) {
    err.textContent = x.message;
  }
  refresh();
}

async function start() {
  document.getElementById('fault-form').addEventListener('submit', addFault);
  document.getElementById('fault-disk').addEventListener('change', renderCommands);
  try { state.commands = await api('GET', '/api/commands'); } catch (e) { state.commands = []; }
  await refresh();
  connectEvents();
}

start();
