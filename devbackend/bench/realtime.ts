// Latency of row changes through the realtime service: 1,000 board updates (REST PATCH, one after
// another) fanned out to 20 subscribed sockets; per delivery, the time from the start of the PATCH
// (the commit lies inside it) to the frame's arrival. Prints p50 and p99; nothing is asserted.
import { WebSocket } from "ws";
import { newTenant } from "../test/helpers.ts";

const changes = Number(process.env.BENCH_CHANGES ?? "1000");
const subscribers = 20;

async function main() {
  const t = await newTenant();
  const u = await t.user("bench@example.test");
  await t.sql(`insert into boards (id, user_id, name) values ('rt', $1, 'n0')`, [u.id]);
  const port = new URL(t.url).port;
  const sent = new Map<string, number>();
  const lat: number[] = [];
  const socks: WebSocket[] = [];
  for (let i = 0; i < subscribers; i++) {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/realtime/v1/websocket?apikey=${t.anonKey}&vsn=2.0.0`);
    await new Promise((r) => ws.once("open", r));
    const joined = new Promise<void>((r) => ws.on("message", (d) => {
      const [, , , event, payload] = JSON.parse(String(d));
      if (event === "phx_reply") r();
      if (event === "postgres_changes") {
        const at = sent.get(payload.data.record.name);
        if (at !== undefined) lat.push(performance.now() - at);
      }
    }));
    ws.send(JSON.stringify(["1", "1", `realtime:bench:${i}`, "phx_join", { config: { postgres_changes: [{ event: "UPDATE", schema: "public", table: "boards", filter: `user_id=eq.${u.id}` }] }, access_token: u.accessToken }]));
    await joined;
    socks.push(ws);
  }
  for (let i = 1; i <= changes; i++) {
    const name = `n${i}`;
    sent.set(name, performance.now());
    const r = await t.api("PATCH", "/rest/v1/boards?id=eq.rt", { token: u.accessToken, body: { name } });
    if (r.status !== 204) throw new Error(`PATCH ${r.status}`);
  }
  for (let i = 0; i < 100 && lat.length < changes * subscribers; i++) await new Promise((r) => setTimeout(r, 100));
  lat.sort((a, b) => a - b);
  const q = (p: number) => lat[Math.min(lat.length - 1, Math.floor(p * lat.length))].toFixed(1);
  console.log(`realtime: ${changes} board changes to ${subscribers} subscribers, ${lat.length} deliveries: PATCH start to delivery p50 ${q(0.5)} ms, p99 ${q(0.99)} ms`);
  for (const s of socks) s.close();
  await t.drop();
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
