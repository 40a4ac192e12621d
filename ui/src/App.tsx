export default function App() {
  return <div className="app">Tessaly Client</div>;
}
