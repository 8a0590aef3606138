import { describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../platform/testing/fakeBridge";
import { pluginWebSocketClass, shellWebSocketPlugin, type PluginMessage } from "./pluginWebSocket";

const fake = installFakeBridge();
const URL_ = "ws://127.0.0.1:5/realtime/v1/websocket?vsn=1.0.0";

interface Plugin {
  fake: FakeBridge;
  sent: Array<{ id: number; message: { type: string; data: unknown } }>;
  connect(answer: () => unknown): void;
  deliver(id: number, message: PluginMessage): void;
}

// The shell's plugin as the fake bridge answers it: connect gives ids 1, 2, …; sends are recorded.
function plugin(): Plugin {
  fake.reset();
  const sent: Plugin["sent"] = [];
  let next = 0;
  let answer: () => unknown = () => ++next;
  fake.handle("plugin:websocket|connect", () => answer());
  fake.handle("plugin:websocket|send", (args) => {
    sent.push(args);
    return null;
  });
  return {
    fake,
    sent,
    connect: (a) => (answer = a),
    deliver: (id, message) => fake.emit("websocket-message", { id, message }),
  };
}

function record(ws: InstanceType<ReturnType<typeof pluginWebSocketClass>>) {
  const events: string[] = [];
  ws.onopen = () => events.push("open");
  ws.onerror = () => events.push("error");
  ws.onclose = (e) => events.push(`close ${e.code} "${e.reason}" ${e.wasClean ? "clean" : "unclean"}`);
  ws.onmessage = (e) => events.push(`message ${typeof e.data === "string" ? e.data : `[${Array.from(new Uint8Array(e.data)).join(",")}]`}`);
  return events;
}

const settle = async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
};

describe("PluginWebSocket state machine", () => {
  type Step = (ws: any, p: Plugin) => void | Promise<void>; // eslint-disable-line @typescript-eslint/no-explicit-any
  const cases: Array<{ name: string; refuse?: boolean; steps: Step[]; events: string[]; sent?: string[]; state: number }> = [
    {
      name: "close before the connection is established closes cleanly with the requested code",
      steps: [(ws) => ws.close(4001, "bye")],
      events: [`close 4001 "bye" clean`],
      sent: [`Close {"code":1000,"reason":"Disconnected by client"}`],
      state: 3,
    },
    {
      name: "a refused connection dispatches error, then an unclean 1006 close",
      refuse: true,
      steps: [],
      events: ["error", `close 1006 "" unclean`],
      state: 3,
    },
    {
      name: "a refused connection after a requested close ends clean with that code",
      refuse: true,
      steps: [(ws) => ws.close(4002, "r")],
      events: ["error", `close 4002 "r" clean`],
      state: 3,
    },
    {
      name: "sends while connecting are buffered and go out in order after open",
      steps: [
        (ws) => {
          ws.send("a");
          ws.send(new Uint8Array([9, 1, 2, 3]).subarray(1, 3));
          ws.send("b");
        },
      ],
      events: ["open"],
      sent: ["Text a", "Binary [1,2]", "Text b"],
      state: 1,
    },
    {
      name: "a blob is read inside the queue, so later text does not overtake it",
      steps: [
        async (ws) => {
          await settle();
          ws.send(new Blob([new Uint8Array([7, 8])]));
          ws.send("after");
          ws.send(new Uint8Array([5]).buffer);
        },
      ],
      events: ["open"],
      sent: ["Binary [7,8]", "Text after", "Binary [5]"],
      state: 1,
    },
    {
      name: "incoming text and binary become messages; ping and pong are ignored",
      steps: [
        async (_ws, p) => {
          await settle();
          p.deliver(1, { type: "Text", data: "hi" });
          p.deliver(1, { type: "Ping", data: [] });
          p.deliver(1, { type: "Pong", data: [] });
          p.deliver(1, { type: "Binary", data: [1, 255] });
          p.deliver(2, { type: "Text", data: "another connection" });
        },
      ],
      events: ["open", "message hi", "message [1,255]"],
      state: 1,
    },
    {
      name: "a Close message with data closes clean with its code and reason",
      steps: [
        async (_ws, p) => {
          await settle();
          p.deliver(1, { type: "Close", data: { code: 4000, reason: "server" } });
        },
      ],
      events: ["open", `close 4000 "server" clean`],
      state: 3,
    },
    {
      name: "a Close message without data is 1006 and unclean",
      steps: [
        async (_ws, p) => {
          await settle();
          p.deliver(1, { type: "Close", data: null });
        },
      ],
      events: ["open", `close 1006 "" unclean`],
      state: 3,
    },
    {
      name: "sends after close are dropped and close is dispatched once",
      steps: [
        async (ws, p) => {
          await settle();
          ws.close();
          ws.send("late");
          ws.close(4005);
          p.deliver(1, { type: "Close", data: { code: 1000, reason: "" } });
          p.deliver(1, { type: "Text", data: "after close" });
        },
      ],
      events: ["open", `close 1000 "" clean`],
      sent: [`Close {"code":1000,"reason":"Disconnected by client"}`],
      state: 3,
    },
    {
      name: "exceptions of handlers are swallowed and added listeners still run",
      steps: [
        async (ws, p) => {
          ws.onmessage = () => {
            throw new Error("handler");
          };
          ws.addEventListener("message", (e: { data: string }) => ws.__events.push(`listener ${e.data}`));
          await settle();
          p.deliver(1, { type: "Text", data: "x" });
        },
      ],
      events: ["open", "listener x"],
      state: 1,
    },
  ];

  it.each(cases)("$name", async (c) => {
    const p = plugin();
    if (c.refuse) p.connect(() => Promise.reject("Failed to connect"));
    const Socket = pluginWebSocketClass(shellWebSocketPlugin);
    const ws = new Socket(URL_) as any; // eslint-disable-line @typescript-eslint/no-explicit-any
    ws.__events = record(ws);
    expect(ws.readyState).toBe(0);
    for (const step of c.steps) await step(ws, p);
    await settle();
    expect(ws.__events).toEqual(c.events);
    expect(ws.readyState).toBe(c.state);
    const sent = p.sent.map((s) => `${s.message.type} ${typeof s.message.data === "string" ? s.message.data : JSON.stringify(s.message.data)}`);
    expect(sent).toEqual(c.sent ?? []);
    expect(p.fake.callsTo("plugin:websocket|connect")[0].args).toEqual({ url: URL_ });
  });

  it("a message that arrives before the connect reply is handled is delivered after open", async () => {
    const p = plugin();
    p.connect(() => {
      p.deliver(1, { type: "Text", data: "early" });
      return 1;
    });
    const Socket = pluginWebSocketClass(shellWebSocketPlugin);
    const events = record(new Socket(URL_));
    await settle();
    expect(events).toEqual(["open", "message early"]);
  });
});
