// React's own start-up floor: the runtime alone rendering a screen of about as many elements as the
// application's first screen (about 130 in the document: a header of tool buttons, a sidebar of
// three board rows, an empty board area), with nothing else of the application's. react_floor.py
// packs it into one page.
import { createRoot } from "react-dom/client";

function Row({ name }) {
  return (
    <li className="row" data-testid="floor-row">
      <button type="button" className="open">
        <span className="icon">#</span>
        <span className="name">{name}</span>
      </button>
      <span className="meta">
        <em>3 items</em>
        <b>…</b>
      </span>
    </li>
  );
}

function Screen() {
  const tools = [];
  for (let i = 0; i < 48; i++)
    tools.push(
      <button key={i} type="button" className="tool">
        <span>T{i}</span>
      </button>,
    );
  return (
    <div className="shell">
      <aside>
        <h2>Boards</h2>
        <ul>
          {["Moodboard", "Kitchen", "Trip"].map((name) => (
            <Row key={name} name={name} />
          ))}
        </ul>
        <footer>v0</footer>
      </aside>
      <main>
        <header>{tools}</header>
        <section>
          <p>No board selected</p>
        </section>
      </main>
    </div>
  );
}

createRoot(document.getElementById("app")).render(<Screen />);
