// Guessing a share link's password: 10 wrong tries per client in 10 minutes, 100 per link in an
// hour from all clients, then "Too many attempts" with a wait, the right password included, until
// the window has passed. One holder of a forwarded link cannot lock the others out.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { Res, Tenant, newTenant } from "./helpers.ts";

type User = { id: string; accessToken: string };
let t: Tenant;
let owner: User, guesser: User, friend: User;

before(async () => {
  t = await newTenant();
  owner = await t.user("owner@example.test");
  guesser = await t.user("guesser@example.test");
  friend = await t.user("friend@example.test");
  await t.sql(`insert into boards (id, user_id, name) values ('b1', $1, 'One')`, [owner.id]);
});

const fn = (u: User | null, name: string, body: Record<string, unknown>) =>
  t.api("POST", `/functions/v1/${name}`, { ...(u ? { token: u.accessToken } : {}), body });
const link = async (password: string) => (await fn(owner, "create-share-link", { access_level: "view", board_id: "b1", password })).json();

const limited = (r: Res, what: string) => {
  assert.equal(r.status, 429, `${what}: ${r.text}`);
  const body = r.json();
  assert.equal(body.code, "TOO_MANY_ATTEMPTS", what);
  assert.match(body.error, /^Too many attempts\. Try again in \d+ minutes?\.$/, what);
  const wait = Number(r.headers["retry-after"]);
  assert.ok(wait >= 1 && wait <= 3600, `${what}: Retry-After ${r.headers["retry-after"]}`);
  assert.equal(body.retry_after, wait, what);
};

test("wrong link passwords are limited per client; the link's other holders go on", async () => {
  const first = await link("right one");
  const second = await link("second");
  const third = await link("third");
  const open = (u: User | null, l: { token: string }, password: string) => fn(u, "open-share-link", { token: l.token, password });
  for (let i = 1; i <= 10; i++) {
    const r = await open(guesser, first, `guess ${i}`);
    assert.deepEqual([r.status, r.json().code], [401, "INVALID_PASSWORD"], `wrong try ${i}`);
  }
  const steps: [string, () => Promise<Res>, number | "limited"][] = [
    ["the 11th try of the client on the link", () => open(guesser, first, "guess 11"), "limited"],
    ["the client with the right password", () => open(guesser, first, "right one"), "limited"],
    ["the client on another link", () => open(guesser, second, "second"), "limited"],
    ["another client on the guessed link, right password", () => open(friend, first, "right one"), 200],
    ["another client on another link", () => open(friend, second, "second"), 200],
    ["another client's wrong password elsewhere", () => open(friend, third, "nope"), 401],
  ];
  for (const [what, go, want] of steps) {
    const r = await go();
    if (want === "limited") limited(r, what);
    else assert.equal(r.status, want, `${what}: ${r.text}`);
  }
  // Once the window has passed, the right password opens the link again.
  await t.control("POST", "/clock", { offsetSeconds: 601 });
  try {
    assert.equal((await open(guesser, first, "right one")).status, 200);
    assert.equal((await open(guesser, first, "wrong again")).status, 401);
  } finally {
    await t.control("POST", "/clock", { offsetSeconds: 0 });
  }
});

test("100 wrong passwords on one link within an hour, from many clients, close it to everyone until the hour has passed", async () => {
  await t.control("POST", "/clock", { offsetSeconds: 2000 });
  try {
    const l = await link("shared secret");
    const clients = await Promise.all(Array.from({ length: 10 }, (_, i) => t.user(`holder${i}@example.test`)));
    for (const c of clients)
      for (let i = 0; i < 10; i++) {
        const r = await fn(c, "open-share-link", { token: l.token, password: `wrong ${i}` });
        assert.equal(r.status, 401, r.text);
      }
    limited(await fn(friend, "open-share-link", { token: l.token, password: "shared secret" }), "a fresh client, right password");
    limited(await fn(null, "open-share-link", { token: l.token, password: "shared secret" }), "anyone");
    // The clients' own windows are over after 10 minutes, the link's only after the hour.
    await t.control("POST", "/clock", { offsetSeconds: 2000 + 601 });
    limited(await fn(friend, "open-share-link", { token: l.token, password: "shared secret" }), "ten minutes later");
    await t.control("POST", "/clock", { offsetSeconds: 2000 + 3601 });
    // (Without a token: the users' tokens have run out by this clock.)
    const open = await fn(null, "open-share-link", { token: l.token, password: "shared secret" });
    assert.equal(open.status, 200, open.text);
  } finally {
    await t.control("POST", "/clock", { offsetSeconds: 0 });
  }
});
