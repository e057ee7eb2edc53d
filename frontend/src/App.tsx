import { useEffect, useState } from "react";
import { invoke, listen } from "./shell/native";

export function App() {
  const [file, setFile] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    const stop = listen<string>("open-file", (p) => setFile(p));
    invoke<string | null>("take_pending_file")
      .then((p) => {
        if (live && p) setFile(p);
      })
      .catch((err) => console.error("Pending file handoff failed:", err));
    return () => {
      live = false;
      stop();
    };
  }, []);
  const name = file ? file.split(/[\\/]/).pop() : null;
  return <main data-testid="pending-file">{name ?? "Kavro"}</main>;
}
