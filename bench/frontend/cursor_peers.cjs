// Users of a board for the live-cursor bench: one socket each, through the project's pinned
// realtime client, on the board's presence and broadcast channels as the window joins them.
// The first stdin line is the set-up, {url, anonKey, board, rate, users: [{id, token, name, x, y}]};
// then one command a line, each answered by one JSON line on stdout:
//   on       every user tracks its presence, then sends its cursor `rate` times a second,
//            moving on a small circle around its (x, y) board point
//   unseen   every user untracks, and the cursors go on (the window gets them all and draws none:
//            cursors count only from users present on the board)
//   off      the cursors stop and every user untracks (the window then draws none)
//   ping N   N cursor messages from the first user to the second, one after another: their
//            one-way times through the service, without a window on either side
//   quit
"use strict";
const path = require("path");
const readline = require("readline");

const root = path.join(__dirname, "..", "..");
const { RealtimeClient } = require(path.join(root, "ui", "node_modules", "@supabase", "realtime-js"));
// The stand-in's own dependency: Node 20 has no WebSocket of its own.
const { WebSocket } = require(path.join(root, "devbackend", "node_modules", "ws"));

const lines = readline.createInterface({ input: process.stdin });
const say = (o) => process.stdout.write(JSON.stringify(o) + "\n");
const subscribed = (ch) =>
  new Promise((resolve, reject) => {
    ch.subscribe((status, err) => {
      if (status === "SUBSCRIBED") resolve();
      else if (status !== "JOINING" && status !== "CLOSED") reject(new Error(`${ch.topic}: ${status} ${err ? err.message : ""}`));
    });
  });

const UNREAD = { join_ref: null, ref: null, topic: "", event: "", payload: {} };
let peers = [];
let timers = [];
let cfg = null;
const pingWaits = new Map();

async function setUp(c) {
  cfg = c;
  peers = c.users.map((u, i) => {
    // Every user's socket gets every other user's cursors (11,400 a second for 20). Only the
    // ping's receiver reads them; the others drop them unparsed, so that this load generator
    // takes less of the machine the window is measured on.
    const decode = (raw, callback) =>
      i !== 1 && typeof raw === "string" && raw.includes('"event":"broadcast"') ? callback(UNREAD) : callback(JSON.parse(raw));
    const client = new RealtimeClient(`${c.url}/realtime/v1`, { params: { apikey: c.anonKey }, transport: WebSocket, vsn: "1.0.0", decode });
    client.setAuth(u.token);
    const presence = client.channel(`tobrel:presence:board:${c.board}`, { config: { private: true, presence: { key: u.id } } });
    presence.on("presence", { event: "sync" }, () => {});
    const broadcast = client.channel(`tobrel:broadcast:board:${c.board}`, { config: { private: true } });
    return { u, client, presence, broadcast };
  });
  peers[1].broadcast.on("broadcast", { event: "cursor" }, (m) => {
    const wait = pingWaits.get(m.payload && m.payload.x);
    if (wait) wait(process.hrtime.bigint());
  });
  await Promise.all(peers.flatMap((p) => [subscribed(p.presence), subscribed(p.broadcast)]));
  say({ ready: peers.length });
}

function send(p, x, y) {
  return p.broadcast.send({ type: "broadcast", event: "cursor", payload: { userId: p.u.id, x, y, sentAt: Date.now() } });
}

function stop() {
  for (const t of timers) {
    clearTimeout(t);
    clearInterval(t);
  }
  timers = [];
}

async function on(present) {
  stop();
  const answers = await Promise.all(
    peers.map((p) => (present ? p.presence.track({ userId: p.u.id, displayName: p.u.name, joinedAt: Date.now() }) : p.presence.untrack())),
  );
  const period = 1000 / cfg.rate;
  const started = Date.now();
  peers.forEach((p, i) => {
    // Each user on a phase of its own, as independent people move.
    const start = setTimeout(() => {
      const t = setInterval(() => {
        const a = ((Date.now() - started) / 1000) * Math.PI * (1 + (i % 3) * 0.3);
        send(p, p.u.x + 40 * Math.cos(a), p.u.y + 30 * Math.sin(a));
      }, period);
      timers.push(t);
    }, (period * i) / peers.length);
    timers.push(start);
  });
  say({ on: answers.filter((a) => a === "ok").length });
}

async function off() {
  stop();
  const answers = await Promise.all(peers.map((p) => p.presence.untrack()));
  say({ off: answers.filter((a) => a === "ok").length });
}

async function ping(n) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const seq = -1e6 - i; // far off the board, and a key the receiver knows it by
    const got = new Promise((resolve) => {
      pingWaits.set(seq, resolve);
      setTimeout(() => resolve(null), 2000);
    });
    const sent = process.hrtime.bigint();
    send(peers[0], seq, -1e6);
    const at = await got;
    pingWaits.delete(seq);
    if (at !== null) out.push(Number(at - sent) / 1e6);
    await new Promise((r) => setTimeout(r, 20));
  }
  say({ ping: out });
}

const queue = [];
let busy = false;
async function drain() {
  if (busy) return;
  busy = true;
  while (queue.length) {
    const line = queue.shift();
    try {
      if (!cfg) await setUp(JSON.parse(line));
      else if (line === "on") await on(true);
      else if (line === "unseen") await on(false);
      else if (line === "off") await off();
      else if (line.startsWith("ping")) await ping(Number(line.split(" ")[1] || 1));
      else if (line === "quit") {
        for (const p of peers) p.client.disconnect();
        process.exit(0);
      }
    } catch (e) {
      say({ error: String(e && e.message ? e.message : e) });
    }
  }
  busy = false;
}
lines.on("line", (l) => {
  queue.push(l.trim());
  drain();
});
lines.on("close", () => process.exit(0));
