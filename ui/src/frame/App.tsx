export function App() {
  return (
    <main>
      <h1>Tobrel</h1>
    </main>
  );
}
